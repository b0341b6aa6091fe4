// Sound decoder of the host class (its behaviour comes with the sound entries).
package com.ferrowright.vzui.sound;

public class AudioDecoder {}
