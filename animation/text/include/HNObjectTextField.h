// The script class TextField of text fields (its properties), added to every global object.
#pragma once

// Binds the class into the script machine's global objects; called with the text field nodes'
// installation.
void HNObjectTextField_install();

struct HNObject;
struct HNPlayer;
struct YLTextFormat;
struct YLVirtualMachine2;
// TextFormat on the global object and StyleSheet as a member of the TextField class.
void HNObjectTextFormat_register(YLVirtualMachine2* vm, HNObject* global, HNObject* textField);
// A TextFormat with nothing set (one reference), or null.
HNObject* HNObjectTextFormat_new(HNPlayer* player);
// The record of a TextFormat; null for other objects.
YLTextFormat* HNObjectTextFormat_format(HNObject* object);
