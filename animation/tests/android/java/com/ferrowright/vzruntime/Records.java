// Record-set buffers as the service classes write them: a row and a field count, then field
// records of 72 bytes (integers) or 584 bytes (strings) with their names.
package com.ferrowright.vzruntime;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

public final class Records {
    private final ByteBuffer buffer;
    private int at = 4;

    public Records(int rows, int fields) {
        buffer = ByteBuffer.allocateDirect(4 + Math.max(rows, 1) * fields * 584).order(ByteOrder.LITTLE_ENDIAN);
        buffer.putShort(0, (short) rows).putShort(2, (short) fields);
    }

    public Records num(String name, int value) {
        buffer.putShort(at, (short) 1).putInt(at + 68, value);
        put(at + 2, name);
        at += 72;
        return this;
    }

    public Records str(String name, String text) {
        buffer.putShort(at, (short) 2);
        put(at + 2, name);
        put(at + 66, text);
        at += 584;
        return this;
    }

    public ByteBuffer buffer() { return buffer; }

    private void put(int offset, String text) {
        byte[] b = text.getBytes(StandardCharsets.UTF_8);
        for (int i = 0; i < b.length; ++i)
            buffer.put(offset + i, b[i]);
    }
}
