#!/usr/bin/env python3
"""Writes the built-in shader sets as zlib streams of their DSF text into a C++ source:
make_shader_data.py <2D set> <3D set> <output>."""
import sys
import zlib


def array(name, path):
    with open(path, 'rb') as f:
        plain = f.read()
    packed = zlib.compress(plain, 9)
    rows = []
    for i in range(0, len(packed), 16):
        rows.append('    ' + ', '.join('0x%02x' % b for b in packed[i:i + 16]) + ',')
    return ('extern const uint8_t %s_shader_data[] = {\n%s\n};\n'
            'extern const uint32_t %s_shader_compressed_length = %d;\n'
            'extern const uint32_t %s_shader_length = %d;\n'
            % (name, '\n'.join(rows), name, len(packed), name, len(plain)))


def main():
    ui, three, out = sys.argv[1:4]
    text = ('// Written by make_shader_data.py from vzui.dsf and vz3d.dsf; do not edit.\n'
            '#include "ShaderData.h"\n\n' + array('vzui', ui) + '\n' + array('vz3d', three))
    with open(out, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
