// What the binding tells the input method about the field under input.
package com.ferrowright.vzui.ime;

import android.graphics.Rect;

public class VzInputTextInfo {
    public String m_sInitText;
    public Rect m_oDisplayRect;
    public float m_nSize;
    public short m_nRed, m_nGreen, m_nBlue, m_nAlpha;
    public int m_nFlag;
    public int m_nMaxLength;
}
