package com.ferrowright.vzruntime.media;

import com.ferrowright.vzruntime.Calls;

public class Mp3Manager {
    public void setInstance(Object context) {}
    public void setVzCoreInstance(Object core) {}
    public void setRepeatMode(int mode) { Calls.add("repeat " + mode); }
    public int seekTo(int ms) { Calls.add("seek " + ms); return ms; }
    public boolean isPlaying() { return false; }

    @SuppressWarnings({"deprecation", "removal"})
    @Override
    public void finalize() {}
}
