package com.ferrowright.vzruntime.io;

import com.ferrowright.vzruntime.Calls;

public class FileVz {
    public boolean deleteFile(String path) { Calls.add("delete " + path); return true; }
}
