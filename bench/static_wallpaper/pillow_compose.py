# The same composition with Pillow, for comparison: each monitor's cover resize with Lanczos,
# pasted in order onto a black canvas, saved as BMP.
#   pillow_compose.py <image> <output.bmp> x,y,w,h...
import sys

from PIL import Image

src, out = sys.argv[1], sys.argv[2]
monitors = [tuple(int(v) for v in m.split(",")) for m in sys.argv[3:]]
min_x = min(m[0] for m in monitors)
min_y = min(m[1] for m in monitors)
max_x = max(m[0] + m[2] for m in monitors)
max_y = max(m[1] + m[3] for m in monitors)
canvas = Image.new("RGB", (max_x - min_x, max_y - min_y), (0, 0, 0))
img = Image.open(src).convert("RGB")
for x, y, w, h in monitors:
    scale = max(w / img.width, h / img.height)
    sw, sh = int(img.width * scale), int(img.height * scale)
    scaled = img.resize((sw, sh), Image.LANCZOS)
    x1, y1 = (sw - w) // 2, (sh - h) // 2
    canvas.paste(scaled.crop((x1, y1, x1 + w, y1 + h)), (x - min_x, y - min_y))
canvas.save(out, "BMP")
