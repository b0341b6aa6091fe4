#!/usr/bin/env python3
"""Writes the 3D shader set (sets/vz3d.dsf): the single shaders, and the per-vertex lighting
shaders for directional, point and spot lights, with or without a surface texture, for one to
four lights, the two directional-light shaders with a shadow map, and the mapping shaders (base
texture, bump texture, reflection and refraction through a cube map, lit by up to three lights
or unlit). Every declared input is
used by its code, since a program is checked against its inputs both ways when it is linked.
make_vz3d.py <output>"""
import sys

PRECISION = """#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
"""


def inp(name, typ, mapto, size=None):
    # An array of one element is checked against its bare name once linked.
    if size == 1 and name.endswith('[0]'):
        name, size = name[:-3], None
    extra = ' size="%d"' % size if size else ''
    return '      <Input name="%s" type="%s"%s mapto="%s"/>\n' % (name, typ, extra, mapto)


def shader(name, stream, scene, material, vertex, fragment):
    out = '  <Shader name="%s" group="vz3d">\n' % name.replace('&', '&amp;')
    out += '    <StreamInput>\n' + ''.join(stream) + '    </StreamInput>\n'
    out += '    <SceneInput>\n' + ''.join(scene) + '    </SceneInput>\n'
    if material:
        out += '    <MaterialInput>\n' + ''.join(material) + '    </MaterialInput>\n'
    out += ('    <CodeInput api="GLES" srctype="text" type="vertex"><![CDATA[\n' + vertex
            + ']]></CodeInput>\n')
    out += ('    <CodeInput api="GLES" srctype="text" type="fragment"><![CDATA[\n' + PRECISION
            + fragment + ']]></CodeInput>\n')
    return out + '  </Shader>\n\n'


POSITION = inp('position', 'vec3', 'position')
MVP = inp('mvpMat', 'mat4', 'modelViewProjectionMatrix')
MUL = inp('mulColor', 'vec4', 'multiplyColor')

# The material colours and the per-light colours of the lit shaders, for `n` lights.
LIGHT_UNIFORMS = """uniform vec4 ambientColor;
uniform vec4 diffuseColor;
uniform vec4 emissiveColor;
uniform vec4 specularColor;
uniform float specularExponent;
uniform vec4 lightAmbient[%(n)d];
uniform vec4 lightDiffuse[%(n)d];
uniform vec4 lightSpecular[%(n)d];
"""


def singles():
    out = ''
    out += shader('vz3d/vertexColor_no_light', [POSITION, inp('color', 'vec4', 'vtxColor')],
                  [MVP, MUL], [], """attribute vec3 position;
attribute vec4 color;
uniform mat4 mvpMat;
varying vec4 vColor;
void main() {
    gl_Position = mvpMat * vec4(position, 1.0);
    vColor = color;
}
""", """uniform vec4 mulColor;
varying vec4 vColor;
void main() {
    gl_FragColor = mulColor * vColor;
}
""")
    out += shader('vz3d/texture_no_light',
                  [POSITION, inp('texCoord', 'vec2', 'texCoord'), inp('color', 'vec4', 'vtxColor')],
                  [MVP, inp('textureMat', 'mat2', 'textureMatrix'),
                   inp('sampler2d', 'sampler2D', 'texture'), MUL], [], """attribute vec3 position;
attribute vec2 texCoord;
attribute vec4 color;
uniform mat4 mvpMat;
uniform mat2 textureMat;
varying vec2 vUV;
varying vec4 vColor;
void main() {
    gl_Position = mvpMat * vec4(position, 1.0);
    vUV = textureMat * texCoord;
    vColor = color;
}
""", """uniform sampler2D sampler2d;
uniform vec4 mulColor;
varying vec2 vUV;
varying vec4 vColor;
void main() {
    gl_FragColor = mulColor * vColor * texture2D(sampler2d, vUV);
}
""")
    out += shader('vz3d/blur (for blurring a bitmap)',
                  [POSITION, inp('texCoord', 'vec2', 'texCoord')],
                  [inp('sampler2d', 'sampler2D', 'texture')],
                  [inp('texelOffsetX', 'float', 'TexelOffsetX'),
                   inp('texelOffsetY', 'float', 'TexelOffsetY')], """attribute vec3 position;
attribute vec2 texCoord;
varying vec2 vUV;
void main() {
    gl_Position = vec4(position, 1.0);
    vUV = texCoord;
}
""", """uniform sampler2D sampler2d;
uniform float texelOffsetX;
uniform float texelOffsetY;
varying vec2 vUV;
void main() {
    vec2 offset = vec2(texelOffsetX, texelOffsetY);
    vec4 centre = texture2D(sampler2d, vUV);
    vec3 sum = texture2D(sampler2d, vUV - offset).rgb * 0.333333 + centre.rgb * 0.333333
        + texture2D(sampler2d, vUV + offset).rgb * 0.333333;
    gl_FragColor = vec4(sum, centre.a);
}
""")
    out += shader('vz3d/erosion', [POSITION, inp('texCoord', 'vec2', 'texCoord')],
                  [MVP, inp('textureMat', 'mat2', 'textureMatrix'),
                   inp('image', 'sampler2D', 'texture'), inp('second', 'sampler2D', 'texture'),
                   inp('noise', 'sampler2D', 'texture'), MUL],
                  [inp('factor', 'float', 'factor'), inp('blendWidth', 'float', 'blendWidth')],
                  """attribute vec3 position;
attribute vec2 texCoord;
uniform mat4 mvpMat;
uniform mat2 textureMat;
varying vec2 vUV;
void main() {
    gl_Position = mvpMat * vec4(position, 1.0);
    vUV = textureMat * texCoord;
}
""", """uniform sampler2D image;
uniform sampler2D second;
uniform sampler2D noise;
uniform vec4 mulColor;
uniform float factor;
uniform float blendWidth;
varying vec2 vUV;
void main() {
    vec4 colour = texture2D(image, vUV);
    if (factor < 1.0) {
        float b = (factor - texture2D(noise, vUV).r) / (blendWidth + 0.0001);
        if (b <= 0.0)
            colour = texture2D(second, vUV);
        else if (b <= 1.0)
            colour = mix(colour, texture2D(second, vUV), 1.0 - b);
    }
    gl_FragColor = colour * mulColor;
}
""")
    out += shader('vz3d/fur',
                  [POSITION, inp('normal', 'vec3', 'normal'), inp('texCoord', 'vec2', 'texCoord')],
                  [MVP, inp('normalMat', 'mat3', 'modelViewMatrixInverseTransposed'),
                   inp('textureMat', 'mat2', 'textureMatrix'),
                   inp('sampler2d', 'sampler2D', 'texture'), MUL],
                  [inp('furLength', 'float', 'furLength'), inp('layerNo', 'float', 'layerNo'),
                   inp('maxLayer', 'float', 'maxLayer'), inp('furGravity', 'vec3', 'furGravity'),
                   inp('useInnerShadow', 'float', 'useInnerShadow'),
                   inp('furFlowOffset', 'vec2', 'furFlowOffset')], """attribute vec3 position;
attribute vec3 normal;
attribute vec2 texCoord;
uniform mat4 mvpMat;
uniform mat3 normalMat;
uniform mat2 textureMat;
uniform float furLength;
uniform float layerNo;
uniform float maxLayer;
uniform vec3 furGravity;
uniform vec2 furFlowOffset;
varying vec2 vUV;
varying float vLayer;
varying float vNormalZ;
void main() {
    float v = layerNo / maxLayer;
    vec3 p = position + normal * furLength * layerNo + furGravity * v * v * v;
    gl_Position = mvpMat * vec4(p, 1.0);
    vUV = textureMat * texCoord + furFlowOffset * v;
    vLayer = v;
    vNormalZ = (normalMat * normal).z;
}
""", """uniform sampler2D sampler2d;
uniform vec4 mulColor;
uniform float useInnerShadow;
varying vec2 vUV;
varying float vLayer;
varying float vNormalZ;
void main() {
    vec4 colour = texture2D(sampler2d, vUV);
    if (useInnerShadow != 0.0) {
        vec4 shifted = texture2D(sampler2d, vUV + vec2(0.005 * vNormalZ));
        colour.rgb += 1.5 * dot(vec3(0.299, 0.587, 0.114), (colour - shifted).rgb);
    }
    colour.a *= 1.0 - vLayer;
    gl_FragColor = colour * mulColor;
}
""")
    out += shader('vz3d/envMapping_no_light', [POSITION, inp('normal', 'vec3', 'normal')],
                  [MVP, inp('mvMat', 'mat4', 'modelViewMatrix'),
                   inp('normalMat', 'mat3', 'modelViewMatrixInverseTransposed'),
                   inp('viewPosition', 'vec3', 'viewPosition'),
                   inp('cubeMap', 'samplerCube', 'textureCube'), MUL],
                  [inp('ratioReflectColor', 'float', 'ratioReflectColor')], """attribute vec3 position;
attribute vec3 normal;
uniform mat4 mvpMat;
uniform mat4 mvMat;
uniform mat3 normalMat;
uniform vec3 viewPosition;
varying vec3 vReflected;
void main() {
    gl_Position = mvpMat * vec4(position, 1.0);
    vec3 eye = (mvMat * vec4(position, 1.0)).xyz - viewPosition;
    vReflected = reflect(normalize(eye), normalize(normalMat * normal));
}
""", """uniform samplerCube cubeMap;
uniform vec4 mulColor;
uniform float ratioReflectColor;
varying vec3 vReflected;
void main() {
    vec3 colour = vec3(0.0);
    if (ratioReflectColor != 0.0)
        colour = textureCube(cubeMap, vReflected).rgb * ratioReflectColor;
    gl_FragColor = vec4(colour * mulColor.rgb, 1.0);
}
""")
    out += shader('vz3d/dof_no_light', [POSITION, inp('texCoord', 'vec2', 'texCoord')],
                  [MVP, inp('mvMat', 'mat4', 'modelViewMatrix'),
                   inp('textureMat', 'mat2', 'textureMatrix'),
                   inp('sharp', 'sampler2D', 'texture'), inp('blurred', 'sampler2D', 'texture'),
                   MUL],
                  [inp('focalDepth', 'float', 'focalPlaneDepth'),
                   inp('nearDepth', 'float', 'nearPlaneDepth'),
                   inp('farDepth', 'float', 'farPlaneDepth')], """attribute vec3 position;
attribute vec2 texCoord;
uniform mat4 mvpMat;
uniform mat4 mvMat;
uniform mat2 textureMat;
varying vec2 vUV;
varying float vDepth;
void main() {
    gl_Position = mvpMat * vec4(position, 1.0);
    vUV = textureMat * texCoord;
    vDepth = (mvMat * vec4(position, 1.0)).z;
}
""", """uniform sampler2D sharp;
uniform sampler2D blurred;
uniform vec4 mulColor;
uniform float focalDepth;
uniform float nearDepth;
uniform float farDepth;
varying vec2 vUV;
varying float vDepth;
void main() {
    float blur = vDepth < focalDepth ? smoothstep(0.0, nearDepth, focalDepth - vDepth)
                                     : smoothstep(0.0, farDepth, vDepth - focalDepth);
    gl_FragColor = mulColor * mix(texture2D(sharp, vUV), texture2D(blurred, vUV), blur);
}
""")
    out += shader('vz3d/skybox', [POSITION],
                  [MVP, inp('viewPosition', 'vec3', 'viewPosition'),
                   inp('cubeMap', 'samplerCube', 'textureCube')], [], """attribute vec3 position;
uniform mat4 mvpMat;
uniform vec3 viewPosition;
varying vec3 vDirection;
void main() {
    gl_Position = mvpMat * vec4(position + viewPosition, 1.0);
    vDirection = position;
}
""", """uniform samplerCube cubeMap;
varying vec3 vDirection;
void main() {
    gl_FragColor = textureCube(cubeMap, vDirection);
}
""")
    out += shader('vz3d/shadowmap', [POSITION], [], [inp('lightMat', 'mat4', 'lightMat')],
                  """attribute vec3 position;
uniform mat4 lightMat;
varying vec4 vClip;
void main() {
    gl_Position = lightMat * vec4(position, 1.0);
    vClip = gl_Position;
}
""", """varying vec4 vClip;
void main() {
    gl_FragColor = vec4(vClip.z / vClip.w, 0.0, 0.0, 1.0);
}
""")
    return out


def lighting(kind, textured, lights, shadow=False):
    """Per-vertex lighting in eye space for `lights` lights of one kind."""
    n = lights
    stream = [POSITION, inp('normal', 'vec3', 'normal'), inp('color', 'vec4', 'vtxColor')]
    # Directional lights need no eye-space position (the viewer is at infinity).
    positional = kind != 'DIRECTIONAL_LIGHT'
    scene = [MVP] + ([inp('mvMat', 'mat4', 'modelViewMatrix')] if positional else []) + [
             inp('normalMat', 'mat3', 'modelViewMatrixInverseTransposed'),
             inp('ambientColor', 'vec4', 'ambientColor'), inp('diffuseColor', 'vec4', 'diffuseColor'),
             inp('emissiveColor', 'vec4', 'emissiveColor'),
             inp('specularColor', 'vec4', 'specularColor'),
             inp('specularExponent', 'float', 'specularExponent')]
    material = []
    if textured:
        stream.append(inp('texCoord', 'vec2', 'texCoord'))
        scene += [inp('textureMat', 'mat2', 'textureMatrix'),
                  inp('sampler2d', 'sampler2D', 'texture')]
    scene.append(MUL)
    scene += [inp('lightAmbient[0]', 'vec4', 'lightColorAmbient', n),
              inp('lightDiffuse[0]', 'vec4', 'lightColorDiffuse', n),
              inp('lightSpecular[0]', 'vec4', 'lightColorSpecular', n)]
    if kind == 'DIRECTIONAL_LIGHT':
        scene.append(inp('lightDirection[0]', 'vec3', 'lightDirection', n))
    else:
        scene += [inp('lightPosition[0]', 'vec3', 'lightPosition', n),
                  inp('lightAttenuation[0]', 'vec3', 'lightAttenuation', n)]
    if kind == 'SPOT_LIGHT':
        scene += [inp('spotDirection[0]', 'vec3', 'spotDirection', n),
                  inp('spotCutoff[0]', 'float', 'spotCutoff', n),
                  inp('spotExponent[0]', 'float', 'spotExponent', n)]
    if shadow:
        scene.append(inp('shadowMap', 'sampler2D', 'textureShadowmap'))
        material.append(inp('lightMat', 'mat4', 'lightMat'))
    decl = """attribute vec3 position;
attribute vec3 normal;
attribute vec4 color;
uniform mat4 mvpMat;
%(mv)suniform mat3 normalMat;
""" % {'mv': 'uniform mat4 mvMat;\n' if positional else ''} + LIGHT_UNIFORMS % {'n': n}
    if kind == 'DIRECTIONAL_LIGHT':
        decl += 'uniform vec3 lightDirection[%d];\n' % n
    else:
        decl += 'uniform vec3 lightPosition[%d];\nuniform vec3 lightAttenuation[%d];\n' % (n, n)
    if kind == 'SPOT_LIGHT':
        decl += ('uniform vec3 spotDirection[%d];\nuniform float spotCutoff[%d];\n'
                 'uniform float spotExponent[%d];\n' % (n, n, n))
    if textured:
        decl += 'attribute vec2 texCoord;\nuniform mat2 textureMat;\nvarying vec2 vUV;\n'
    if shadow:
        decl += 'uniform mat4 lightMat;\nvarying vec4 vShadow;\n'
    decl += 'varying vec4 vColor;\n'
    body = """void main() {
    gl_Position = mvpMat * vec4(position, 1.0);
%(eye)s    vec3 N = normalize(normalMat * normal);
    vec4 sum = emissiveColor;
    for (int i = 0; i < %(n)d; ++i) {
""" % {'n': n, 'eye': '    vec3 eye = (mvMat * vec4(position, 1.0)).xyz;\n' if positional else ''}
    if kind == 'DIRECTIONAL_LIGHT':
        # lightDirection points from the surface towards the light (the engine's
        # convention for directional lights).
        body += '        vec3 L = normalize(lightDirection[i]);\n        float scale = 1.0;\n'
    else:
        body += """        vec3 toLight = lightPosition[i] - eye;
        float d = length(toLight);
        vec3 L = toLight / max(d, 0.0001);
        vec3 a = lightAttenuation[i];
        float scale = 1.0 / max(a.x + a.y * d + a.z * d * d, 0.0001);
"""
    if kind == 'SPOT_LIGHT':
        body += """        float f = max(dot(-L, normalize(spotDirection[i])), 0.0);
        scale *= f >= spotCutoff[i] ? pow(f, spotExponent[i]) : 0.0;
"""
    body += """        vec3 H = normalize(L + vec3(0.0, 0.0, 1.0));
        float diffuse = max(0.0, dot(N, L));
        float specular = pow(max(0.0, dot(N, H)), specularExponent);
        sum += scale * (lightAmbient[i] * ambientColor + lightDiffuse[i] * diffuseColor * diffuse
            + lightSpecular[i] * specularColor * specular);
    }
    sum.a = 1.0;
    vColor = sum * color;
"""
    if textured:
        body += '    vUV = textureMat * texCoord;\n'
    if shadow:
        body += '    vShadow = lightMat * vec4(position, 1.0);\n'
    body += '}\n'
    frag = 'uniform vec4 mulColor;\nvarying vec4 vColor;\n'
    if textured:
        frag += 'uniform sampler2D sampler2d;\nvarying vec2 vUV;\n'
    if shadow:
        frag += 'uniform sampler2D shadowMap;\nvarying vec4 vShadow;\n'
    frag += 'void main() {\n    vec4 colour = vColor * mulColor;\n'
    if textured:
        frag += '    colour *= texture2D(sampler2d, vUV);\n'
    if shadow:
        frag += """    vec3 s = vShadow.xyz / vShadow.w;
    if (s.z > texture2D(shadowMap, s.xy * 0.5 + 0.5).r + 0.005)
        colour.rgb *= 0.5;
"""
    frag += '    gl_FragColor = colour;\n}\n'
    words = [kind] + (['SURFACE_TEXTURE'] if textured else []) + ['NUM_LIGHTS=%d' % n]
    name = 'vz3d/light/' + '&&'.join(words)
    if shadow:
        name = 'vz3d/light/DIRECTIONAL_LIGHT&&SHADOW_MAP' + ('&&SURFACE_TEXTURE' if textured else '')
    return shader(name, stream, scene, material, decl + body, frag)


MAPPING_WORDS = ('USE_BASE_TEXTURE', 'USE_BUMP_TEXTURE', 'USE_REFLECT', 'USE_REFRACT')


def mapping(features, n):
    """Per-pixel mapping in eye space: the blend of base texture, reflection and refraction,
    lit by `n` lights (0: unlit), the normal from the bump texture where asked."""
    base = 'USE_BASE_TEXTURE' in features
    bump = 'USE_BUMP_TEXTURE' in features
    reflect = 'USE_REFLECT' in features
    refract = 'USE_REFRACT' in features
    cube = reflect or refract
    # The eye-space normal is needed by lights and the cube map reads; the bump texture only
    # bends it.
    normal = n > 0 or cube
    textured = base or bump
    stream = [POSITION]
    if normal:
        stream.append(inp('normal', 'vec3', 'normal'))
    stream.append(inp('color', 'vec4', 'vtxColor'))
    if textured:
        stream.append(inp('texCoord', 'vec2', 'texCoord'))
    if bump:
        stream += [inp('tangent', 'vec3', 'tangent'), inp('binormal', 'vec3', 'binormal')]
    scene = [MVP]
    if normal:
        scene += [inp('mvMat', 'mat4', 'modelViewMatrix'),
                  inp('normalMat', 'mat3', 'modelViewMatrixInverseTransposed')]
    if textured:
        scene.append(inp('textureMat', 'mat2', 'textureMatrix'))
    # The engine sends the base texture before the bump texture.
    if base:
        scene.append(inp('baseMap', 'sampler2D', 'texture'))
    if bump:
        scene.append(inp('bumpMap', 'sampler2D', 'texture'))
    if cube:
        scene += [inp('cubeMap', 'samplerCube', 'textureCube'),
                  inp('viewPosition', 'vec3', 'viewPosition')]
    scene.append(MUL)
    if n > 0:
        scene += [inp('ambientColor', 'vec4', 'ambientColor'),
                  inp('diffuseColor', 'vec4', 'diffuseColor'),
                  inp('emissiveColor', 'vec4', 'emissiveColor'),
                  inp('specularColor', 'vec4', 'specularColor'),
                  inp('specularExponent', 'float', 'specularExponent'),
                  inp('lightAmbient[0]', 'vec4', 'lightColorAmbient', n),
                  inp('lightDiffuse[0]', 'vec4', 'lightColorDiffuse', n),
                  inp('lightSpecular[0]', 'vec4', 'lightColorSpecular', n),
                  # The directional lights' directions towards the light.
                  inp('lightPosition[0]', 'vec3', 'lightDirection', n)]
    material = []
    if base:
        material.append(inp('ratioBaseColor', 'float', 'ratioBaseColor'))
    if reflect:
        material.append(inp('ratioReflectColor', 'float', 'ratioReflectColor'))
    if refract:
        material += [inp('ratioRefractColor', 'float', 'ratioRefractColor'),
                     inp('ratioRefract', 'float', 'ratioRefract')]

    vs = 'attribute vec3 position;\nattribute vec4 color;\nuniform mat4 mvpMat;\n'
    vary = 'varying vec4 vColor;\n'
    if normal:
        vs += 'attribute vec3 normal;\nuniform mat4 mvMat;\nuniform mat3 normalMat;\n'
        vary += 'varying vec3 vEye;\nvarying vec3 vNormal;\n'
    if textured:
        vs += 'attribute vec2 texCoord;\nuniform mat2 textureMat;\n'
        vary += 'varying vec2 vUV;\n'
    if bump:
        vs += 'attribute vec3 tangent;\nattribute vec3 binormal;\n'
        vary += 'varying vec3 vTangent;\nvarying vec3 vBinormal;\n'
    vs += vary + 'void main() {\n    gl_Position = mvpMat * vec4(position, 1.0);\n'
    vs += '    vColor = color;\n'
    if normal:
        vs += ('    vEye = (mvMat * vec4(position, 1.0)).xyz;\n'
               '    vNormal = normalMat * normal;\n')
    if textured:
        vs += '    vUV = textureMat * texCoord;\n'
    if bump:
        vs += ('    vTangent = normalMat * tangent;\n'
               '    vBinormal = normalMat * binormal;\n')
    vs += '}\n'

    fs = 'uniform vec4 mulColor;\n'
    if base:
        fs += 'uniform sampler2D baseMap;\nuniform float ratioBaseColor;\n'
    if bump:
        fs += 'uniform sampler2D bumpMap;\n'
    if cube:
        fs += 'uniform samplerCube cubeMap;\nuniform vec3 viewPosition;\n'
    if reflect:
        fs += 'uniform float ratioReflectColor;\n'
    if refract:
        fs += 'uniform float ratioRefractColor;\nuniform float ratioRefract;\n'
    if n > 0:
        fs += LIGHT_UNIFORMS % {'n': n} + 'uniform vec3 lightPosition[%d];\n' % n
    fs += vary + 'void main() {\n'
    if normal:
        if bump:
            fs += """    vec3 b = texture2D(bumpMap, vUV).rgb * 2.0 - 1.0;
    vec3 N = normalize(vTangent * b.x + vBinormal * b.y + vNormal * b.z);
"""
        else:
            fs += '    vec3 N = normalize(vNormal);\n'
    if cube:
        fs += '    vec3 I = normalize(vEye - viewPosition);\n'
    fs += '    float alpha = vColor.a;\n'
    if base or cube:
        fs += '    vec3 blend = vec3(0.0);\n'
    else:
        fs += '    vec3 blend = vec3(1.0);\n'
    if base:
        fs += """    vec4 baseColor = texture2D(baseMap, vUV);
    blend += baseColor.rgb * ratioBaseColor;
    alpha *= baseColor.a;
"""
    if reflect:
        fs += '    blend += textureCube(cubeMap, reflect(I, N)).rgb * ratioReflectColor;\n'
    if refract:
        fs += """    float cosView = clamp(dot(-I, N), -1.0, 1.0);
    float bend = clamp(sqrt(1.0 - cosView * cosView) * ratioRefract, 0.0, 1.0);
    blend += textureCube(cubeMap, normalize(mix(I, -N, bend))).rgb * ratioRefractColor;
"""
    if n > 0:
        if not cube:
            fs += '    vec3 V = normalize(-vEye);\n'
        else:
            fs += '    vec3 V = -I;\n'
        fs += """    vec3 diffuse = vec3(0.0);
    vec3 specular = vec3(0.0);
    for (int i = 0; i < %(n)d; ++i) {
        vec3 L = normalize(lightPosition[i]);
        float NL = dot(N, L);
        if (NL > 0.0) {
            diffuse += (lightAmbient[i].rgb * ambientColor.rgb
                + lightDiffuse[i].rgb * diffuseColor.rgb) * vColor.rgb * NL;
            float RV = dot(reflect(-L, N), V);
            if (RV > 0.0)
                specular += lightSpecular[i].rgb * specularColor.rgb
                    * pow(RV, specularExponent);
        }
    }
    vec3 colour = blend * diffuse + specular + emissiveColor.rgb;
""" % {'n': n}
    elif base or cube:
        fs += '    vec3 colour = blend;\n'
    else:
        fs += '    vec3 colour = vColor.rgb;\n'
    fs += '    gl_FragColor = vec4(colour, alpha) * mulColor;\n}\n'
    words = list(features) + (['NUM_LIGHTS=%d' % n] if n > 0 else [])
    name = 'vz3d/mapping' + ('/' + '&&'.join(words) if words else '')
    return shader(name, stream, scene, material, vs, fs)


def mappings():
    """Every combination of the mapping words lit by one to three lights, and unlit: the vertex
    colour alone, the base texture, and the base texture with a reflection."""
    out = mapping((), 0) + mapping(('USE_BASE_TEXTURE',), 0)
    out += mapping(('USE_BASE_TEXTURE', 'USE_REFLECT'), 0)
    for n in range(1, 4):
        for mask in range(16):
            words = tuple(w for i, w in enumerate(MAPPING_WORDS) if mask & (1 << i))
            out += mapping(words, n)
    return out


def main():
    text = ('\ufeff<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE DSF SYSTEM "dsf.dtd">\n'
            '<!-- The 3D shaders: GLSL ES 1.00, all of the vz3d group; the dispatcher picks among\n'
            '     them by the inputs a draw sends, so the names are labels. Written by\n'
            '     make_vz3d.py. -->\n<DSF>\n')
    text += singles()
    for textured in (False, True):
        text += lighting('DIRECTIONAL_LIGHT', textured, 1, shadow=True)
    for kind in ('DIRECTIONAL_LIGHT', 'POINT_LIGHT', 'SPOT_LIGHT'):
        for textured in (False, True):
            for n in range(1, 5):
                text += lighting(kind, textured, n)
    text += mappings()
    text += '</DSF>\n'
    with open(sys.argv[1], 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    main()
