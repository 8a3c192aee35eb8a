# Writes a C# file carrying a workspace file's bytes as the assembly's
# BinaryAttribute: gen_ws_attribute.py WS OUT
import sys
data = open(sys.argv[1], 'rb').read()
with open(sys.argv[2], 'w') as out:
    out.write('// Generated from %s.\n' % sys.argv[1].split('/')[-1])
    out.write('[assembly: BinaryAttribute(new byte[] { %s })]\n' % ', '.join(str(b) for b in data))
