#!/usr/bin/env bash
# Times plughost against the codec floors and the usual tools, all in one run on the same files:
# a 24-megapixel photograph (6528 x 3672, the sample scaled up) as PNG and as JPEG quality 90, and
# a batch of 40 two-megapixel JPEGs cut from it; the same photograph as a lossy WebP (cwebp,
# quality 90), a 256-colour GIF (ImageMagick), a 24-bit BMP and a Deflate TIFF (tiffcp's default
# strips), each read into PNG. Wall time and peak memory from /usr/bin/time
# (median and spread of the runs), output sizes from the files. The machine should be otherwise idle;
# the load average before and after says how far it was.
#
# Usage: scripts/bench-host.sh [RUNS]   (default 5 runs per command; the slow tools get 3)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

scripts/install-deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench --target plughost jpeg_floor bmp_floor gif_floor webp_floor tiff_floor \
  heif_floor

bin=build/bench/bin
work=build/bench-host
mkdir -p "$work/batch" "$work/out"
colour='rgb(112,66,20)'  # plughost's default colour, for ImageMagick's tint

if [ ! -f "$work/photo.png" ]; then
  echo "making the 24-megapixel photograph and the batch..."
  convert samples/dandelions.jpg -resize '6528x3672!' "$work/photo.png"
  convert "$work/photo.png" -quality 90 "$work/photo.jpg"
  for i in $(seq 0 39); do
    x=$(( (i % 8) * 560 )); y=$(( (i / 8) * 640 ))
    convert "$work/photo.png" -crop "1920x1080+$x+$y" +repage -quality 90 \
      "$work/batch/$(printf 'p%02d' "$i").jpg"
  done
fi
if [ ! -f "$work/photo.bmp" ]; then
  convert "$work/photo.png" -type TrueColor BMP3:"$work/photo.bmp"
fi

if [ ! -f "$work/photo.webp" ]; then
  cwebp -quiet -q 90 "$work/photo.png" -o "$work/photo.webp"
fi
if [ ! -f "$work/photo.gif" ]; then
  echo "making the 24-megapixel GIF (ImageMagick's colour reduction takes a while)..."
  convert "$work/photo.png" "$work/photo.gif"
fi
if [ ! -f "$work/photo.tif" ]; then
  convert "$work/photo.png" -compress none "$work/photo-plain.tif"
  tiffcp -c zip "$work/photo-plain.tif" "$work/photo.tif"
  rm "$work/photo-plain.tif"
fi
# The same photograph as HEIC and AVIF, made once by libheif's encoder (x265, aom): minutes each.
for format in heic avif; do
  if [ ! -f "$work/photo.$format" ]; then
    echo "encoding the photograph as $format..."
    /usr/bin/time -f "  %e s" heif-enc -q 80 "$work/photo.png" -o "$work/photo.$format" >/dev/null
  fi
done

lscpu | grep -E 'Model name|^CPU\(s\)'
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

results="$work/results.tsv"
: >"$results"
# measure NAME RUNS OUTPUT COMMAND: each run under /usr/bin/time, for its wall time and the largest
# resident set of the command and everything it ran.
measure() {
  local name=$1 count=$2 output=$3 command=$4
  : >"$work/runs.txt"
  for _ in $(seq "$count"); do
    /usr/bin/time -f '%e %M %U %S' -a -o "$work/runs.txt" bash -c "$command" >/dev/null 2>&1
  done
  local size=-
  if [ -f "$output" ]; then size=$(stat -c %s "$output"); fi
  if [ -d "$output" ]; then size=$(du -sb "$output" | cut -f1); fi
  python3 - "$work/runs.txt" "$name" "$size" >>"$results" <<'PY'
import statistics, sys
runs = [line.split() for line in open(sys.argv[1]) if line.strip()]
times = [float(r[0]) for r in runs]
peak = max(int(r[1]) for r in runs)
# Processor time (user + system) varies less than wall time when other work shares the cores.
cpu = statistics.median(float(r[2]) + float(r[3]) for r in runs)
size = "%.2f" % (int(sys.argv[3]) / 1e6) if sys.argv[3] != "-" else "-"
print("\t".join([sys.argv[2], "%.2f" % statistics.median(times), "%.2f" % min(times),
                 "%.2f" % max(times), "%.2f" % cpu, "%.0f" % (peak / 1024), size]))
PY
  tail -1 "$results"
}

p=$bin/plughost
o=$work/out
slow=$(( runs < 3 ? runs : 3 ))
measure "plughost PNG->PNG" "$runs" "$o/p.png" "$p apply $work/photo.png $o/p.png"
measure "plughost JPEG->JPEG" "$runs" "$o/p.jpg" "$p apply $work/photo.jpg $o/p.jpg"
measure "TurboJPEG decode+encode (floor)" "$runs" "$o/floor.jpg" \
  "$bin/jpeg_floor $work/photo.jpg $o/floor.jpg"
measure "plughost BMP->PNG" "$runs" "$o/bmp.png" "$p apply $work/photo.bmp $o/bmp.png"
measure "BMP rows + libpng encode (floor)" "$runs" "$o/bmp_floor.png" \
  "$bin/bmp_floor $work/photo.bmp $o/bmp_floor.png"
measure "plughost WebP->PNG" "$runs" "$o/pw.png" "$p apply $work/photo.webp $o/pw.png"
measure "libwebp decode + libpng encode (floor)" "$runs" "$o/floor-webp.png" \
  "$bin/webp_floor $work/photo.webp $o/floor-webp.png"
measure "plughost GIF->PNG" "$runs" "$o/pg.png" "$p apply $work/photo.gif $o/pg.png"
measure "giflib decode + libpng encode (floor)" "$runs" "$o/floor-gif.png" \
  "$bin/gif_floor $work/photo.gif $o/floor-gif.png"
measure "plughost TIFF->PNG" "$runs" "$o/t.png" "$p apply $work/photo.tif $o/t.png"
measure "libtiff decode+libpng encode (floor)" "$runs" "$o/tfloor.png" \
  "$bin/tiff_floor $work/photo.tif $o/tfloor.png"
measure "plughost HEIC->PNG" "$runs" "$o/h.png" "$p apply $work/photo.heic $o/h.png"
measure "plughost AVIF->PNG" "$runs" "$o/a.png" "$p apply $work/photo.avif $o/a.png"
measure "libheif decode + libpng encode HEIC (floor)" "$runs" "$o/hfloor.png" \
  "$bin/heif_floor $work/photo.heic $o/hfloor.png"
measure "libheif decode + libpng encode AVIF (floor)" "$runs" "$o/afloor.png" \
  "$bin/heif_floor $work/photo.avif $o/afloor.png"
measure "libvips copy HEIC->PNG (no filter)" "$slow" "$o/vh.png" "vips copy $work/photo.heic $o/vh.png"
measure "libvips copy AVIF->PNG (no filter)" "$slow" "$o/va.png" "vips copy $work/photo.avif $o/va.png"
measure "plughost batch, --jobs 1" "$runs" "$o/b1" "$p apply --jobs 1 $work/batch/*.jpg --out-dir $o/b1"
measure "plughost batch, --jobs 2" "$runs" "$o/b2" "$p apply --jobs 2 $work/batch/*.jpg --out-dir $o/b2"
measure "ImageMagick tint PNG->PNG" "$slow" "$o/im.png" \
  "convert $work/photo.png -colorspace Gray -fill '$colour' -tint 100 $o/im.png"
measure "ImageMagick tint JPEG->JPEG" "$slow" "$o/im.jpg" \
  "convert $work/photo.jpg -colorspace Gray -fill '$colour' -tint 100 -quality 90 $o/im.jpg"
measure "ImageMagick mogrify batch" "$slow" "$o/bm" \
  "mkdir -p $o/bm && mogrify -path $o/bm -colorspace Gray -fill '$colour' -tint 100 -quality 90 $work/batch/*.jpg"
measure "libvips copy PNG->PNG (no filter)" "$slow" "$o/v.png" "vips copy $work/photo.png $o/v.png"
measure "libvips copy BMP->PNG (no filter)" "$slow" "$o/vb.png" "vips copy $work/photo.bmp $o/vb.png"
measure "libvips copy TIFF->PNG (no filter)" "$slow" "$o/vt.png" "vips copy $work/photo.tif $o/vt.png"
measure "libvips copy JPEG->JPEG (no filter)" "$slow" "$o/v.jpg" \
  "vips copy $work/photo.jpg $o/v.jpg[Q=90]"
measure "libvips copy WebP->PNG (no filter)" "$slow" "$o/vw.png" "vips copy $work/photo.webp $o/vw.png"
measure "libvips copy GIF->PNG (no filter)" "$slow" "$o/vg.png" "vips copy $work/photo.gif $o/vg.png"
measure "libvips copy batch loop (no filter)" "$slow" "$o/bv" \
  "mkdir -p $o/bv && for f in $work/batch/*.jpg; do vips copy \$f $o/bv/\$(basename \$f)[Q=90]; done"

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$results" <<'PY'
import sys
rows = {r[0]: r for r in (line.rstrip("\n").split("\t") for line in open(sys.argv[1]))}
print("\n| command | wall median (min-max) s | CPU s | peak MB | output MB |\n|---|---|---|---|---|")
for name, median, low, high, cpu, peak, size in rows.values():
    print(f"| {name} | {median} ({low}-{high}) | {cpu} | {peak} | {size} |")
m = lambda name: float(rows[name][1])
print("\nJPEG->JPEG / TurboJPEG floor: %.2f" % (m("plughost JPEG->JPEG") / m("TurboJPEG decode+encode (floor)")))
print("WebP->PNG / libwebp+libpng floor: %.2f" % (m("plughost WebP->PNG") / m("libwebp decode + libpng encode (floor)")))
print("GIF->PNG / giflib+libpng floor: %.2f" % (m("plughost GIF->PNG") / m("giflib decode + libpng encode (floor)")))
print("JPEG->JPEG peak memory: %s MB (floor: %s MB)" % (rows["plughost JPEG->JPEG"][5], rows["TurboJPEG decode+encode (floor)"][5]))
print("BMP->PNG / BMP rows + libpng floor: %.2f" % (m("plughost BMP->PNG") / m("BMP rows + libpng encode (floor)")))
print("TIFF->PNG / libtiff+libpng floor: %.2f (CPU: %.2f)" % (m("plughost TIFF->PNG") / m("libtiff decode+libpng encode (floor)"), float(rows["plughost TIFF->PNG"][4]) / float(rows["libtiff decode+libpng encode (floor)"][4])))
for format in ("HEIC", "AVIF"):
    print("%s->PNG / libheif+libpng floor: %.2f" % (format, m("plughost %s->PNG" % format) / m("libheif decode + libpng encode %s (floor)" % format)))
print("batch speed-up, --jobs 2 over --jobs 1: %.2f" % (m("plughost batch, --jobs 1") / m("plughost batch, --jobs 2")))
PY
