// Loads libvzjni into a real Java VM: the library links, its load entry runs and accepts the
// VM's JNI version.
package zjx.animation;

import zjx.test.Check;

public final class VzjniLoadTest {
    public static void main(String[] args) {
        boolean loaded;
        try {
            System.loadLibrary("vzjni");
            loaded = true;
        } catch (UnsatisfiedLinkError e) {
            System.out.println(e);
            loaded = false;
        }
        Check.isTrue("libvzjni loads", loaded);
        Check.finish();
    }
}
