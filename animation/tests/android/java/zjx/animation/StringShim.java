// Script strings for record sets through the library's exported getBufferForString.
package zjx.animation;

import com.ferrowright.vzui.datainterface.VzStringInfo;

public final class StringShim {
    static { System.loadLibrary("vzstringshim"); }

    public static native VzStringInfo get(String text);

    private StringShim() {}
}
