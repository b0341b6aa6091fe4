// The script class TextField of text fields (its properties), added to every global object.
#pragma once

// Binds the class into the script machine's global objects; called with the text field nodes'
// installation.
void HNObjectTextField_install();
