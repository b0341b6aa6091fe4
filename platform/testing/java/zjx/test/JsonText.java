package zjx.test;

/** Texts inside JSON that a peer wrote (Python's json module escapes every non-ASCII char). */
public final class JsonText {
    private JsonText() {}

    /** The text of a JSON string literal's contents (without its quotes). */
    public static String unescape(String json) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < json.length(); ++i) {
            char c = json.charAt(i);
            if (c != '\\' || i + 1 >= json.length()) {
                out.append(c);
                continue;
            }
            char e = json.charAt(++i);
            switch (e) {
            case 'u':
                out.append((char) Integer.parseInt(json.substring(i + 1, i + 5), 16));
                i += 4;
                break;
            case 'n': out.append('\n'); break;
            case 't': out.append('\t'); break;
            case 'r': out.append('\r'); break;
            case 'b': out.append('\b'); break;
            case 'f': out.append('\f'); break;
            default: out.append(e); break;
            }
        }
        return out.toString();
    }
}
