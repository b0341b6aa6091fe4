// Stand-in of the platform class: the four edges the binding fills before it asks for a refresh.
package android.graphics;

public class Rect {
    public int left, top, right, bottom;

    public boolean contains(int l, int t, int r, int b) {
        return left <= l && top <= t && right >= r && bottom >= b;
    }

    @Override
    public String toString() {
        return "Rect(" + left + ", " + top + " - " + right + ", " + bottom + ")";
    }
}
