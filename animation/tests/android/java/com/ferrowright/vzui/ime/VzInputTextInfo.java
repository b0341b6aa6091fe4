// Text-input request of the host class (its behaviour comes with the input entries).
package com.ferrowright.vzui.ime;

public class VzInputTextInfo {}
