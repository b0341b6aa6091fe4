// The module the codec tests and the decoder's fuzz target share: every construct the control
// and positioning messages use (constrained, semi-constrained, unconstrained and extensible
// integers, enumerations, bit, octet and character strings with sizes and permitted alphabets,
// sequences with optional, default and added components, choices, lists), and newer versions of
// a few types that a peer of a later release might send.
#ifndef ZJX_ASN1_TESTS_PER_CHECK_MODULE_H
#define ZJX_ASN1_TESTS_PER_CHECK_MODULE_H

#include <string>

namespace zjx::asn1::testing {

inline const char* per_check_module(const char* name)
{
    static thread_local std::string text;
    text = std::string(name) + R"ASN( DEFINITIONS AUTOMATIC TAGS ::= BEGIN

maxCells INTEGER ::= 4

Week ::= INTEGER (0..1023)
Mnc ::= INTEGER (0..999)
TowMs ::= INTEGER (0..604799999)
Offset ::= INTEGER (-2048..2047)
Counter ::= INTEGER (0..4294967295)
Free ::= INTEGER
FromTen ::= INTEGER (10..MAX)
Level ::= INTEGER (0..63, ...)
Status ::= ENUMERATED { unspecified, systemFailure, unexpectedMessage, protocolError,
  dataMissing, unexpectedDataValue, ... }
Format ::= ENUMERATED { raw(0), eph(1) }
Sparse ::= ENUMERATED { low(-1), high(20), mid(5), ..., extra(30) }
Mac ::= BIT STRING (SIZE (48))
Flags ::= BIT STRING (SIZE (1..16))
AnyBits ::= BIT STRING
Short ::= OCTET STRING (SIZE (2))
Key ::= OCTET STRING (SIZE (4))
Payload ::= OCTET STRING (SIZE (0..255))
Blob ::= OCTET STRING
Fqdn ::= IA5String (SIZE (1..255)) (FROM ("a".."z" | "A".."Z" | "0".."9" | ".-"))
Name ::= VisibleString (SIZE (1..20))
Digits ::= NumericString (SIZE (1..8))
Label ::= PrintableString (SIZE (3))
Text ::= IA5String
Pair ::= IA5String (SIZE (2))
Tag ::= IA5String (SIZE (0..1))
Sym ::= VisibleString (SIZE (1..4)) (FROM (" ".."@"))
Names ::= SEQUENCE (SIZE (0..3, ...)) OF Name

-- The same types behind a few bits, where the aligned variant's padding shows.
Numbers ::= SEQUENCE { f BOOLEAN, tow TowMs OPTIONAL, offset Offset OPTIONAL,
  counter Counter OPTIONAL, free Free OPTIONAL, fromTen FromTen OPTIONAL, level Level OPTIONAL,
  g BOOLEAN }
Strings ::= SEQUENCE { f BOOLEAN, pair Pair OPTIONAL, tag Tag OPTIONAL, digits Digits OPTIONAL,
  name Name OPTIONAL, text Text OPTIONAL, key Key OPTIONAL, short Short OPTIONAL,
  payload Payload OPTIONAL, flags Flags OPTIONAL, mac Mac OPTIONAL, fqdn Fqdn OPTIONAL,
  g BOOLEAN }
Few ::= SEQUENCE { f BOOLEAN, octets OCTET STRING (SIZE (0..3)), bits BIT STRING (SIZE (0..8)),
  g BOOLEAN }

RadioId ::= SEQUENCE { arfcn INTEGER (0..1023), bsic INTEGER (0..63) }
CellId ::= SEQUENCE { mcc Week, mnc Mnc, lac INTEGER (0..65535), ci INTEGER (0..65535) }
Cells ::= SEQUENCE (SIZE (1..maxCells)) OF CellId
End ::= SEQUENCE { status Status OPTIONAL, ... }
Antenna ::= SEQUENCE { azimuth INTEGER (0..179) OPTIONAL, beamWidth INTEGER (0..179) OPTIONAL,
  valid BOOLEAN DEFAULT TRUE, ... }
Fdd ::= SEQUENCE { ul INTEGER (0..16383) OPTIONAL, dl INTEGER (0..16383), ... }
Tdd ::= SEQUENCE { nt INTEGER (0..16383), ... }
Mode ::= CHOICE { fdd Fdd, tdd Tdd, ..., other NULL }
Server ::= CHOICE { ipv4 Key, fqdn Fqdn, ... }
Report ::= SEQUENCE {
  version INTEGER (0..255),
  mode Mode,
  cells Cells OPTIONAL,
  server Server OPTIONAL,
  note Text OPTIONAL,
  ...,
  accuracy INTEGER (0..127),
  [[ label Label, extra Blob OPTIONAL ]]
}

-- What a peer of a later release sends.
EndNewer ::= SEQUENCE { status StatusNewer OPTIONAL, ..., detail IA5String,
  [[ code INTEGER (0..7), more BOOLEAN ]] }
StatusNewer ::= ENUMERATED { unspecified, systemFailure, unexpectedMessage, protocolError,
  dataMissing, unexpectedDataValue, ..., versionNotSupported }
ModeNewer ::= CHOICE { fdd Fdd, tdd Tdd, ..., other NULL, nr INTEGER (0..1000) }

END
)ASN";
    return text.c_str();
}

} // namespace zjx::asn1::testing

#endif
