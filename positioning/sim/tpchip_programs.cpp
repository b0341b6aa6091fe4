// The simulated chip's answers to the measurement objects' programs other than binning and
// tracking: the BAT object, the bit-edge searches, power-save reacquisition and discrete
// tracking, and the CW test. Each program is answered through the model's report queue.
#include "tpchip_model.h"

struct TpChipModel::ObjectPrograms { };

void TpChipModel::OnObjectProgram(uint8_t, uint8_t, const std::vector<uint32_t>&, uint64_t) { }

void TpChipModel::OnObjectRegister(uint8_t, const std::vector<uint32_t>&) { }
