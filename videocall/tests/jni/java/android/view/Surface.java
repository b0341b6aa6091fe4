// The display surface as the video-call natives read it: only its native handle.
package android.view;

public class Surface {
    public int mNativeSurface;

    public Surface(int handle) {
        mNativeSurface = handle;
    }
}
