# Shared by the camera demo steps (sourced, not a step of its own).

# kelvard_private_etc ROOT SCRIPT: runs SCRIPT under ROOT, a private mount namespace that sees
# the machine's tree with /etc as a throw-away overlay (kelvard reads "/etc/vadazed/du3v.conf")
# and the mailbox folder /sqlite_stmt_journals; nothing of the machine is changed.
kelvard_private_etc() {
  local root=$1 script=$2
  mkdir -p "$root"
  unshare -m bash -c '
set -euo pipefail
root=$1; script=$2
mount --make-rprivate /
mount -t tmpfs none "$root"
for entry in /*; do
  name=${entry#/}
  [ "$name" = etc ] && continue
  if [ -L "$entry" ]; then ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then mkdir "$root/$name"; mount --rbind "$entry" "$root/$name"
  elif [ -f "$entry" ]; then touch "$root/$name"; mount --bind "$entry" "$root/$name"; fi
done
mkdir "$root/.etc-upper" "$root/.etc-work" "$root/etc" "$root/sqlite_stmt_journals"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$root/.etc-upper,workdir=$root/.etc-work" "$root/etc"
mkdir -p "$root/etc/vadazed"
exec chroot "$root" bash "$script"
' demo "$root" "$script"
}

# kelvard_scene_demo NAME "LUMINANCE KELVIN" SHOW: kelvard on the simulated camera whose ISP
# sums a lit scene into AEWB paxels from the exposure and gain the sensor was given (IMX072
# tuning compiled by dtpc). SHOW is shell text run inside after "init start"; in it, show TEXT
# prints TEXT and the client's status after a pause, and "$cam/isp.trigger" takes scene lines.
kelvard_scene_demo() {
  local name=$1 scene=$2 show=$3
  local cam=$WORK/cam-$name
  mkdir -p "$cam"
  mkfifo "$cam/isp.trigger" 2>/dev/null || true

  cat >"$cam/camera.conf" <<CONF
record $cam/isp.log
trigger $cam/isp.trigger
frame_period_ms 10
stat aewb 82944
stat af 4096
sensor_delay 1
scene $scene
device /dev/video0
card omap3isp/imx072/dw9716/rt8515
pixfmt UYVY
format UYVY 640 480
cropcap 0 0 640 480
crop 0 0 640 480
parm 1 30
control 0x980911 Exposure 1 1 1000000 1 10000
control 0x980913 Gain 1 0 255 1 0
sensor_info 96000000 0 0 1304 980 0 0 2608 1960 2 2
device /dev/video1
card omap3isp/imx072/dw9716/rt8515
device /dev/video3
card omap3isp/private/none/none
CONF
  printf '/dev/video0=isp:%s\n/dev/video1=isp:%s\n/dev/video3=isp:%s\n' \
    "$cam/camera.conf" "$cam/camera.conf" "$cam/camera.conf" >"$cam/table"

  cat >"$cam/du3v.conf" <<CONF
[VFinder]
H3A_SIZE_WIDTH = 12
H3A_SIZE_HEIGHT = 32
[HAL_VFinder]
VIDEO = /dev/video0
SENSOR = /dev/video1
LENS = SENSOR
FLASH = SENSOR
CCDC = /dev/video3
AEWB = CCDC
AF = CCDC
PREVIEWER = CCDC
RESIZER = CCDC
[omap3isp/imx072/dw9716/rt8515]
DTP = $OUT/sim/imx072.dtp
CONF

  cat >"$cam/inside.sh" <<INSIDE
set -euo pipefail
cam="$cam"
cp "$cam/du3v.conf" /etc/vadazed/du3v.conf
LD_PRELOAD="$OUT/sim/libzjx_devsim.so" ZJX_DEVSIM=@$cam/table \
  ZQTDBG_KELVARD="--dbgstd=$cam/kelvard.log --debug=core" "$OUT/bin/kelvard" /dev/video0 >"$cam/kelvard.out" 2>&1 &
server=\$!
"$OUT/sim/kelvard_client" /dev/video0 init start
$show
"$OUT/sim/kelvard_client" /dev/video0 stop release exit
wait \$server
echo "kelvard ended with status \$?"
INSIDE

  kelvard_private_etc "$WORK/root-$name" "$cam/inside.sh"
}

# kelvard_status_rows OUTPUT: the status lines of a scene demo's output as rows of
# "label, exposure (us), gain (tenths of a stop), ISO, white balance (K), gains", tab-separated.
kelvard_status_rows() {
  awk '/^(scene|light) .*:$/ { label = $0; sub(/:$/, "", label) }
       /READSTATUS/ { match($0, /exposure [0-9]+ us, gain [0-9]+ tenths of a stop, ISO [0-9]+; white balance [0-9]+ K, gains [0-9 ]+/)
         split(substr($0, RSTART, RLENGTH), f, /[ ,;]+/)
         printf "%s\t%s\t%s\t%s\t%s\t%s %s %s %s\n", label, f[2], f[5], f[11], f[14], f[17], f[18], f[19], f[20] }' "$1"
}
