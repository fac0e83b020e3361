#!/usr/bin/env bash
# Makes dist/morlix-installer: the installer as one stripped file that runs on the common Linux
# desktops. It is built inside a Debian 11 root (C library 2.31), so it needs no newer C library
# symbol; the C++ runtime, libcurl, OpenSSL, zlib, jsoncpp, expat, libpng, libjpeg, SDL2, SDL2_ttf
# and FreeType are linked in from static archives, and SDL loads X11 and the other display
# libraries at run time. Its only dynamic dependencies are the C library's own.
#
# The Debian 11 root is made with debootstrap on first use and kept in $TZ_RELEASE_CACHE
# (default ~/.cache/morlix-release), together with the static libcurl, SDL2 and SDL2_ttf built
# (and jsoncpp, of which Debian 11 has no static archive) there from Debian's source packages
# (Debian 12's, whose versions the normal build uses). Later
# runs only rebuild the installer. Needs root (debootstrap, chroot, mounts).
#
#   bash scripts/build-release.sh            # build, then print what scripts/check-release.sh sees
#   TZ_DEBIAN_MIRROR=http://... bash scripts/build-release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

if [[ $(id -u) -ne 0 ]]; then
  exec sudo --preserve-env=TZ_RELEASE_CACHE,TZ_DEBIAN_MIRROR bash "$0" "$@"
fi

cache=${TZ_RELEASE_CACHE:-$HOME/.cache/morlix-release}
mirror=${TZ_DEBIAN_MIRROR:-http://deb.debian.org/debian}
root=$cache/bullseye-root
build=/src/build/release-bullseye

# What the root holds; a change of this list makes a new root.
root_packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev ca-certificates xz-utils fonts-dejavu-core
  libssl-dev zlib1g-dev libjsoncpp-dev libexpat1-dev libpng-dev libjpeg-dev libfreetype-dev
  libbrotli-dev libboost-dev
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxfixes-dev libxss-dev
  libxxf86vm-dev libxrender-dev
)
root_stamp=$(printf '%s\n' "$mirror" "${root_packages[@]}" | sha256sum | cut -c1-16)

log() { printf 'build-release: %s\n' "$*"; }

if ! command -v debootstrap >/dev/null; then
  log "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

if [[ ! -f $root/.tz-root-$root_stamp ]]; then
  log "making the Debian 11 root in $root (once; a few minutes)"
  rm -rf "$root.tmp"
  mkdir -p "$cache"
  include=$(
    IFS=,
    echo "${root_packages[*]}"
  )
  debootstrap --variant=minbase --include="$include" bullseye "$root.tmp" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || {
    tail -20 "$cache/debootstrap.log"
    exit 1
  }
  # Debian 12's source packages of the libraries built here (apt-get source takes the newest).
  printf 'deb %s bullseye main\ndeb-src %s bookworm main\n' "$mirror" "$mirror" \
    >"$root.tmp/etc/apt/sources.list"
  rm -rf "$root"
  mv "$root.tmp" "$root"
  touch "$root/.tz-root-$root_stamp"
fi

mounts=()
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
}
trap unmount_all EXIT
trap 'exit 130' INT TERM
bind() {
  mkdir -p "$2"
  mount --bind "$1" "$2"
  mounts+=("$2")
}
bind /proc "$root/proc"
bind /dev "$root/dev"
bind "$src" "$root/src"
cp /etc/resolv.conf "$root/etc/resolv.conf"

log "building in the Debian 11 root"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  MAKEFLAGS="-j$(nproc)" BUILD="$build" bash -euo pipefail -s <<'INSIDE'
prefix=/opt/tz
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
mkdir -p $prefix /opt/tz-src /src/build
# The C library's static archives are set aside: its parts stay shared, and CMake's library
# search (static archives only, in the release build) must not find them.
for lib in c m dl pthread rt; do
  archive=/usr/lib/x86_64-linux-gnu/lib$lib.a
  dpkg-divert --list "$archive" | grep -q . || dpkg-divert --local --rename --add "$archive" >/dev/null
done

# fetch PACKAGE: unpacks Debian's source package (patches applied) under /opt/tz-src and prints
# its folder.
fetch() {
  cd /opt/tz-src
  if ! ls -d "$1"-[0-9]*/ >/dev/null 2>&1; then
    ls /var/lib/apt/lists/*Sources* >/dev/null 2>&1 || apt-get update -q >&2
    apt-get source -q --download-only "$1" >&2
    dpkg-source --no-check -x "$(ls "$1"_[0-9]*.dsc | tail -1)" >&2
  fi
  cd "$(ls -d "$1"-[0-9]*/ | tail -1)" && pwd
}

# libcurl with only what the installer uses: HTTP and HTTPS (OpenSSL), proxies, zlib.
if [[ ! -f $prefix/.curl ]]; then
  cd "$(fetch curl)"
  ./configure --prefix=$prefix --disable-shared --enable-static --with-openssl --with-zlib \
    --enable-http --enable-proxy --disable-ftp --disable-file --disable-ldap --disable-ldaps \
    --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
    --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual --disable-docs \
    --disable-ntlm-wb --disable-alt-svc --without-libidn2 --without-nghttp2 --without-nghttp3 \
    --without-librtmp --without-libssh2 --without-libssh --without-libpsl --without-brotli \
    --without-zstd --without-gssapi --without-ca-bundle --without-ca-path >/dev/null
  make -s >/dev/null
  make -s install >/dev/null
  touch $prefix/.curl
fi

# SDL2 with X11 and the rest of the display libraries loaded at run time; no audio or joystick.
if [[ ! -f $prefix/.sdl2 ]]; then
  cd "$(fetch libsdl2)"
  ./configure --prefix=$prefix --disable-shared --enable-static --enable-video-x11 \
    --enable-x11-shared --disable-video-wayland --disable-video-kmsdrm --disable-video-vulkan \
    --disable-audio --disable-joystick --disable-haptic --disable-hidapi --disable-sensor \
    --disable-libudev --disable-dbus --disable-ibus --disable-fcitx --disable-rpath >/dev/null
  make -s >/dev/null
  make -s install >/dev/null
  touch $prefix/.sdl2
fi

# jsoncpp: Debian 11 ships no static archive of it.
if [[ ! -f $prefix/.jsoncpp ]]; then
  cd "$(fetch libjsoncpp)"
  cmake -S . -B build-static -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$prefix \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_EXAMPLE=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON >/dev/null
  cmake --build build-static >/dev/null
  cmake --install build-static >/dev/null
  touch $prefix/.jsoncpp
fi

# SDL2_ttf on the system's FreeType, without HarfBuzz: one source file, compiled here (the Debian
# source has no configure script, and its CMake build makes no pkg-config file when static).
if [[ ! -f $prefix/.sdl2ttf ]]; then
  cd "$(fetch libsdl2-ttf)"
  version=$(basename "$PWD" | sed 's/^libsdl2-ttf-//; s/+.*//')
  gcc -O2 -fPIC -c SDL_ttf.c $(pkg-config --cflags sdl2 freetype2) -o SDL_ttf.o
  ar rcs $prefix/lib/libSDL2_ttf.a SDL_ttf.o
  install -m 644 SDL_ttf.h $prefix/include/SDL2/SDL_ttf.h
  cat >$prefix/lib/pkgconfig/SDL2_ttf.pc <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SDL2_ttf
Description: TrueType fonts for SDL2
Version: $version
Requires: sdl2
Requires.private: freetype2
Libs: -L\${libdir} -lSDL2_ttf
Cflags: -I\${includedir}/SDL2
PC
  touch $prefix/.sdl2ttf
fi

# -O2 rather than -O3: the file must stay small.
cmake -S /src -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTZ_RELEASE_STATIC=ON \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTZ_BUILD_TESTS=OFF -DCMAKE_PREFIX_PATH=$prefix >"$BUILD.configure.log" 2>&1 ||
  { tail -30 "$BUILD.configure.log"; exit 1; }
# The demo product and tzpack too, for scripts/try-release.sh.
cmake --build "$BUILD" --target morlix-installer demo_package_files tzpack
mkdir -p /src/dist
strip --strip-all -o /src/dist/morlix-installer "$BUILD/installer/morlix-installer"
INSIDE

log "dist/morlix-installer: $(stat -c %s dist/morlix-installer) bytes"
bash scripts/check-release.sh dist/morlix-installer
