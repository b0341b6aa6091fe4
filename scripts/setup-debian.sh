#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Idempotent: it asks apt
# only for what is missing, so a second run does nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git strace util-linux
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  android-liblog-dev android-libutils-dev android-libcutils-dev android-libnativehelper-dev
  android-libbase-dev
  libasound2-dev linux-libc-dev
  libssl-dev libxml2-dev libicu-dev zlib1g-dev libpng-dev libjpeg62-turbo-dev libturbojpeg0-dev libgif-dev libgd-dev netpbm
  liblzo2-dev libucl-dev libexpat1-dev libwbxml2-dev libupnp-dev libharfbuzz-dev libharfbuzz-bin libfreetype-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libomxil-bellagio-dev libomxil-bellagio-bin libomxil-bellagio0-components-base
  fonts-dejavu-core fonts-noto-core fonts-thai-tlwg
  clang-format clang-format-14 python3 sqlite3 unicode-data libfribidi-dev libthai-dev libthai-data sox libimage-exiftool-perl
  libjpeg-turbo-progs libwbxml2-utils libcurl4-openssl-dev clang libclang-rt-14-dev exiv2 opencv-data python3-opencv python3-skimage gpsd gpsd-clients openssl ca-certificates python3
  tshark ffmpeg minidlna iproute2 libmpg123-dev curl
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libopencore-amrnb-dev libvo-amrwbenc-dev
  rtklib proj-data python3-numpy libcairo2-dev libsqlite3-dev tmux llvm mold
  python3-matplotlib python3-pil chromium opencv-doc
  erlang-asn1 nodejs valgrind libfreehep-graphicsio-swf-java
  libfreehep-graphicsio-java libfreehep-graphics2d-java libfreehep-graphicsbase-java libfreehep-io-java
  python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
