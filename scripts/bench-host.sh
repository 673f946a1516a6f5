#!/usr/bin/env bash
# The benchmark of record: plughost against libvips, ImageMagick and GraphicsMagick on every pair
# of formats, with all the cores the process may use and with one, and a batch of JPEGs against
# GNU parallel; then plughost's start-up against a minimal libjpeg program, JPEG to JPEG stage by
# stage, and the cost of a Process call. Prints markdown tables headed by the CPU, the date, the
# load and the command; docs/performance.md holds the last run's.
#
# The inputs, made once into build/bench-host: a 24-megapixel photograph (6528 x 3672, the sample
# scaled up, so smooth) as PNG, JPEG quality 90, lossy WebP (cwebp, quality 90), 24-bit BMP,
# 256-colour GIF, Deflate TIFF (tiffcp), HEIC and AVIF (heif-enc, quality 80); the same photograph
# with Gaussian noise as a JPEG; a 640 x 360 JPEG for start-up; and a batch of JPEGs of 2 to 12
# megapixels cut from it (BATCH_FILES, default 500).
#
# The tools: plughost with its default colour; libvips copying the file with no filter at all (its
# codecs alone, the least any filter through it can cost); ImageMagick's and GraphicsMagick's
# grey-and-tint (their nearest, for scale). Each writes the format plughost writes with plughost's
# settings: JPEG quality 90 with 4:2:0, PNG zlib level 5 with the Up filter, WebP quality 90, TIFF
# Deflate with the horizontal predictor. "One core": every tool pinned with taskset to one CPU of
# those the process may use, and told to use one thread (plughost --jobs 1, VIPS_CONCURRENCY,
# MAGICK_THREAD_LIMIT, OMP_NUM_THREADS).
#
# Every round runs every command once, in turn: ratios are medians of each round's ratio, from the
# one interleaved series. The machine may be shared: the load average before and after says how
# far it was.
#
# Usage: scripts/bench-host.sh [ROUNDS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
batch_files=${BATCH_FILES:-500}

scripts/install-deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench --target plughost varnelle jpeg_minimal jpeg_stages process_calls

bin=$PWD/build/bench/bin
p=$bin/plughost
work=$PWD/build/bench-host
out=$work/out
mkdir -p "$work" "$out"
# ImageMagick 6 by its own name: /usr/bin/convert may be another program's.
im=convert-im6.q16
colour='rgb(112,66,20)'  # plughost's default colour

make_once() {  # make_once FILE COMMAND...
  local file=$1
  shift
  [ -s "$file" ] || "$@"
}
make_once "$work/photo.png" $im samples/dandelions.jpg -resize '6528x3672!' "$work/photo.png"
make_once "$work/photo.jpg" $im "$work/photo.png" -quality 90 "$work/photo.jpg"
make_once "$work/noisy.jpg" $im "$work/photo.png" -attenuate 0.3 +noise Gaussian -quality 90 \
  "$work/noisy.jpg"
make_once "$work/small.jpg" $im "$work/photo.png" -resize 640x360 -quality 90 "$work/small.jpg"
make_once "$work/photo.webp" cwebp -quiet -q 90 "$work/photo.png" -o "$work/photo.webp"
make_once "$work/photo.bmp" $im "$work/photo.png" -type TrueColor "BMP3:$work/photo.bmp"
make_once "$work/photo.gif" $im "$work/photo.png" "$work/photo.gif"
if [ ! -s "$work/photo.tif" ]; then
  $im "$work/photo.png" -compress none "$work/photo-plain.tif"
  tiffcp -c zip "$work/photo-plain.tif" "$work/photo.tif"
  rm "$work/photo-plain.tif"
fi
for format in heic avif; do
  [ "$format" = heic ] && encoder=() || encoder=(-A)
  make_once "$work/photo.$format" heif-enc "${encoder[@]}" -q 80 "$work/photo.png" \
    -o "$work/photo.$format"
done
if [ ! -s "$work/batch/$(printf 'b%04d.jpg' $((batch_files - 1)))" ]; then
  echo "cutting $batch_files JPEGs of 2 to 12 megapixels from the photograph..."
  mkdir -p "$work/batch"
  for i in $(seq 0 $((batch_files - 1))); do
    width=$((1632 + (i * 37) % 2369))   # 1632 to 4000
    height=$((width * 3 / 4))           # 2 to 12 megapixels
    left=$(((i * 53) % (6528 - width + 1)))
    top=$(((i * 29) % (3672 - height + 1)))
    vips extract_area "$work/photo.png" "$work/batch/$(printf 'b%04d' "$i").jpg[Q=90]" \
      "$left" "$top" "$width" "$height"
  done
fi

cores=$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')
cpu=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
one="taskset -c $cpu"

# The command list: table, row, tool, command.
commands=$work/commands.tsv
: >"$commands"
add() { printf '%s\t%s\t%s\t%s\n' "$@" >>"$commands"; }
pair() {  # pair ROW INPUT EXTENSION VIPS_OPTIONS MAGICK_OPTIONS
  local row=$1 input=$work/$2 ext=$3 vips_options=$4 magick=$5
  local tint="-colorspace Gray -fill '$colour' -tint 100"
  local colorize="-colorspace gray -fill '$colour' -colorize 40"
  for cores_used in all one; do
    local table="24 megapixels, all $cores cores" pin="" jobs="" vips_env="" im_env="" gm_env=""
    if [ "$cores_used" = one ]; then
      table="24 megapixels, one core"
      pin="$one " jobs="--jobs 1 "
      vips_env="VIPS_CONCURRENCY=1 " im_env="MAGICK_THREAD_LIMIT=1 " gm_env="OMP_NUM_THREADS=1 "
    fi
    add "$table" "$row" plughost "$pin$p apply $jobs$input $out/p.$ext"
    add "$table" "$row" "libvips copy" "${vips_env}${pin}vips copy $input '$out/v.$ext$vips_options'"
    add "$table" "$row" ImageMagick "${im_env}${pin}$im $input $tint $magick $out/im.$ext"
    add "$table" "$row" GraphicsMagick "${gm_env}${pin}gm convert $input $colorize $magick $out/gm.$ext"
  done
}
jpeg_vips='[Q=90,subsample-mode=on]'
jpeg_magick='-quality 90 -sampling-factor 2x2'
png_vips='[compression=5,filter=up]'
png_magick='-quality 52'  # zlib level 5, filter 2 (Up)
pair "JPEG, JPEG" photo.jpg jpg "$jpeg_vips" "$jpeg_magick"
pair "JPEG with noise, JPEG" noisy.jpg jpg "$jpeg_vips" "$jpeg_magick"
pair "PNG, PNG" photo.png png "$png_vips" "$png_magick"
pair "WebP, WebP" photo.webp webp '[Q=90]' '-quality 90'
pair "TIFF, TIFF" photo.tif tif '[compression=deflate,predictor=horizontal]' \
  '-compress zip -define tiff:predictor=2'
pair "HEIC, JPEG" photo.heic jpg "$jpeg_vips" "$jpeg_magick"
pair "AVIF, JPEG" photo.avif jpg "$jpeg_vips" "$jpeg_magick"
pair "BMP, PNG" photo.bmp png "$png_vips" "$png_magick"
pair "GIF, PNG" photo.gif png "$png_vips" "$png_magick"

# The batch: plughost's own threads against the peers run by GNU parallel, and against libjpeg's
# own decode and encode of the same files (jpeg_minimal) run the same way, the scaling to match.
batch="$work/batch/*.jpg"
for cores_used in all one; do
  table="batch of $batch_files JPEGs of 2-12 megapixels, all $cores cores" pin="" jobs=$cores
  plughost_jobs=""
  if [ "$cores_used" = one ]; then
    table="batch of $batch_files JPEGs of 2-12 megapixels, one core" pin="$one " jobs=1
    plughost_jobs="--jobs 1 "
  fi
  row="JPEG, JPEG"
  mkdir -p "$out/pb" "$out/vb" "$out/mb" "$out/gb" "$out/jb"
  add "$table" "$row" plughost "$pin$p apply $plughost_jobs$batch --out-dir $out/pb"
  add "$table" "$row" "libvips copy" \
    "ls $batch | ${pin}parallel -j $jobs vips copy {} '$out/vb/{/}$jpeg_vips'"
  add "$table" "$row" ImageMagick \
    "ls $batch | ${pin}parallel -j $jobs MAGICK_THREAD_LIMIT=1 $im {} -colorspace Gray -fill \"'$colour'\" -tint 100 $jpeg_magick $out/mb/{/}"
  add "$table" "$row" GraphicsMagick \
    "ls $batch | ${pin}parallel -j $jobs OMP_NUM_THREADS=1 gm convert {} -colorspace gray -fill \"'$colour'\" -colorize 40 $jpeg_magick $out/gb/{/}"
  add "$table" "$row" "libjpeg alone" \
    "ls $batch | ${pin}parallel -j $jobs $bin/jpeg_minimal {} $out/jb/{/}"
done

echo
echo "## plughost against libvips, ImageMagick and GraphicsMagick"
echo
echo "- CPU: $(lscpu | sed -n 's/^Model name: *//p'), family $(lscpu | sed -n 's/^CPU family: *//p'), model $(lscpu | sed -n 's/^Model: *//p'), $(nproc) CPUs ($cores for this process), $(grep -q avx512bw /proc/cpuinfo && echo AVX-512 || echo 'AVX2, no AVX-512')"
echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- command: scripts/bench-host.sh $rounds ($rounds interleaved rounds; one core: CPU $cpu)"
echo "- tools: $(vips --version), $($im -version | sed -n 's/^Version: \(ImageMagick [^ ]*\).*/\1/p'), $(gm version | sed -n '1s/ [0-9-]* Q.*//p'), $(parallel --version | head -1)"
python3 bench/host_comparison.py "$commands" "$rounds"
echo
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Start-up: processor time of whole runs, perf stat's 20 repetitions when perf can count here.
echo
echo "## Start-up, processor time of a whole run"
echo
startup=(
  "plughost info|$p info"
  "plughost, one 640 x 360 JPEG to JPEG|$p apply $work/small.jpg $out/s.jpg"
  "plughost --jobs 1, the same|$p apply --jobs 1 $work/small.jpg $out/s.jpg"
  "jpeg_minimal (libjpeg alone), the same|$bin/jpeg_minimal $work/small.jpg $out/m.jpg"
)
if [ -x build/package-linux/bin/plughost ]; then
  startup+=("released build (static): plughost info|build/package-linux/bin/plughost info"
    "released build (static): the 640 x 360 JPEG|build/package-linux/bin/plughost apply $work/small.jpg $out/s.jpg")
fi
if perf stat -x, -e task-clock true >/dev/null 2>&1; then
  echo "| run | ms of processor time (perf stat -r 20, three times, interleaved) |"
  echo "|---|---|"
  declare -A figures
  for _ in 1 2 3; do
    for entry in "${startup[@]}"; do
      name=${entry%%|*}
      # shellcheck disable=SC2086  # the command's words
      figures[$name]+="$(perf stat -x, -e task-clock -r 20 ${entry#*|} 2>&1 >/dev/null |
        sed -n 's/^\([0-9.]*\),msec,task-clock.*/\1/p') "
    done
  done
  for entry in "${startup[@]}"; do
    echo "| ${entry%%|*} | ${figures[${entry%%|*}]} |"
  done
else
  echo "(perf cannot count here: 20 runs each, /usr/bin/time)"
  for entry in "${startup[@]}"; do
    /usr/bin/time -f "| ${entry%%|*} | %U s user, %S s system for 20 runs |" \
      bash -c "for i in \$(seq 20); do ${entry#*|} >/dev/null; done"
  done
fi

echo
echo "## JPEG to JPEG stage by stage"
for photo in photo noisy; do
  echo
  "$bin/jpeg_stages" "$work/$photo.jpg" 21
done

echo
echo "## Process calls"
echo
"$bin/process_calls" --rounds 9
if command -v valgrind >/dev/null; then
  echo
  echo "Instructions (valgrind --tool=callgrind, inside the host's call loop):"
  for what in 1x1 whole tiles64; do
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*run_calls*' \
      --callgrind-out-file=/dev/null "$bin/process_calls" --once "$what" 2>&1 |
      sed -n 's/^\([a-z0-9x]*\): \([0-9]*\) calls$/  \1: \2 calls/p; s/.*Collected : \([0-9]*\)/    \1 instructions/p'
  done
fi
