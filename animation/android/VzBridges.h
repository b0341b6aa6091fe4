// The bridges attached at every open: the script class ExternalInterface calls Java through
// its native `call`, and the global function "telvane_DataRead" asks Java for data; both get
// record sets back.
#pragma once

struct HNPlayer;

void addExternalInterfaces(HNPlayer* core);
