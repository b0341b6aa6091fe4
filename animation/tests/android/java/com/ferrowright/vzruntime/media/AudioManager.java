package com.ferrowright.vzruntime.media;

import com.ferrowright.vzruntime.Calls;
import com.ferrowright.vzruntime.Records;
import java.nio.Buffer;

public class AudioManager {
    public void setVolume(int stream, int volume) { Calls.add("setVolume " + stream + " " + volume); }
    public void setStreamMute(int stream, boolean mute) { Calls.add("mute " + stream + " " + mute); }
    public Buffer getRingtoneInfo() { return new Records(0, 3).buffer(); }
}
