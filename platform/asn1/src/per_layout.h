// The PER codec's per-type tables (AsnType::per), worked out by the codec's own rules once the
// parser has resolved every reference and named bound of a module.
#ifndef ZJX_ASN1_SRC_PER_LAYOUT_H
#define ZJX_ASN1_SRC_PER_LAYOUT_H

#include "zjx/asn1/asn1_syntax.h"

namespace zjx::asn1 {

void prepare_per_layout(AsnType& type);

} // namespace zjx::asn1

#endif
