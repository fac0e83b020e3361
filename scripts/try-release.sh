#!/usr/bin/env bash
# Tries the release file (dist/morlix-installer, from scripts/build-release.sh) on Debian 11, 12
# and 13: each a fresh debootstrap root (minbase) plus only the X11 client libraries a desktop has,
# kept in $TZ_RELEASE_CACHE/try (default ~/.cache/morlix-release/try). In each root the file runs
# against the demo's services on this machine's loopback (nginx over HTTPS with a certificate
# authority made for the run) and an Xvfb with jwm of this machine: welcome screenshot, Install
# pressed with xdotool, the demo product installed and its window on screen, the installer's exit
# status. Then the same root without any display library: what the file prints and its status.
# Prints one table row per root; screenshots and logs go to build/try-release-<date>/.
#
# On demand, as root (debootstrap, chroot, mounts). Needs the build's demo product and tzpack
# (build/release-bullseye, made by scripts/build-release.sh) and the packages of the demo
# (scripts/install-deps.sh).
#
#   bash scripts/try-release.sh [bullseye bookworm trixie]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $(id -u) -eq 0 ]] || exec sudo --preserve-env=TZ_RELEASE_CACHE,TZ_DEBIAN_MIRROR bash "$0" "$@"
cache=${TZ_RELEASE_CACHE:-$HOME/.cache/morlix-release}/try
mirror=${TZ_DEBIAN_MIRROR:-http://deb.debian.org/debian}
release=$root/dist/morlix-installer
build=$root/build/release-bullseye
dists=("$@")
((${#dists[@]})) || dists=(bullseye bookworm trixie)
# The X11 client libraries SDL loads for its window, and the X-Resource extension's.
display_packages=(libx11-6 libxext6 libxcursor1 libxi6 libxrandr2 libxfixes3 libxss1 libxxf86vm1
  libxrender1 libxres1)

[[ -x $release ]] || { echo "try-release: $release is missing (scripts/build-release.sh)" >&2; exit 1; }
[[ -x $build/tools/tzpack && -d $build/demo/package-files ]] ||
  { echo "try-release: $build lacks tzpack or the demo (scripts/build-release.sh)" >&2; exit 1; }

out=$root/build/try-release-$(date +%Y%m%d-%H%M%S)
work=$(mktemp -d)
mkdir -p "$out" "$cache"
pids=()
mounts=()
servers_pid=""
cleanup() {
  set +e
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null; done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null; done
  if [[ -n $servers_pid ]]; then
    exec {servers_in}>&- 2>/dev/null
    kill "$servers_pid" 2>/dev/null
    wait "$servers_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the roots: <dist> with the display libraries, <dist>-bare without ----
make_roots() {
  local dist=$1 start
  if [[ ! -d $cache/$dist ]]; then
    start=$(date +%s)
    rm -rf "$cache/$dist.tmp"
    debootstrap --variant=minbase --include="$(IFS=,; echo "${display_packages[*]}")" "$dist" \
      "$cache/$dist.tmp" "$mirror" >"$cache/$dist.log" 2>&1 || { tail -5 "$cache/$dist.log"; return 1; }
    mv "$cache/$dist.tmp" "$cache/$dist"
    echo "$dist: root made in $(($(date +%s) - start)) s" >>"$out/summary.txt"
  fi
  if [[ ! -d $cache/$dist-bare ]]; then
    cp -a "$cache/$dist" "$cache/$dist-bare.tmp"
    # Every X11 client library, with the X protocol libraries under them.
    chroot "$cache/$dist-bare.tmp" dpkg --purge --force-depends \
      $(chroot "$cache/$dist-bare.tmp" dpkg-query -W -f '${Package}\n' |
        grep -E '^lib(x11|xext|xcursor|xi|xrandr|xfixes|xss|xxf86vm|xrender|xres|xcb|xau|xdmcp)[0-9-]') \
      >/dev/null 2>&1
    mv "$cache/$dist-bare.tmp" "$cache/$dist-bare"
  fi
}
bind() {
  mkdir -p "$2"
  mount --bind "$1" "$2"
  mounts+=("$2")
}

# ---- services, display, package (once for every root) ----
mkfifo "$work/servers.in"
python3 "$root/scripts/testservers/testservers.py" --dir "$work/servers" <"$work/servers.in" \
  >"$work/servers.json" 2>"$work/servers.err" &
servers_pid=$!
exec {servers_in}>"$work/servers.in"
for _ in $(seq 1 300); do [[ -s $work/servers.json ]] && break; sleep 0.1; done
[[ -s $work/servers.json ]] || { cat "$work/servers.err" >&2; exit 1; }
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/servers.json" "$1"; }
https_port=$(field https_port)
http_port=$(field http_port)
docroot=$(field docroot)
ca_file=$(field ca_file)
install_path=/opt/tarsel/morlix/morlix
stage=$work/package
cp -R "$build/demo/package-files" "$stage"
cat >"$stage/deploy/en_US_deployment.xml" <<XML
<deployment>
  <installPath>$install_path</installPath>
  <program>morlix-demo</program>
  <programArguments>--close-after 5</programArguments>
</deployment>
XML
"$build/tools/tzpack" "$stage" "$docroot/morlix-package.zip"
cat >"$docroot/handshake.json" <<JSON
{"result": "success",
 "morlixdownloadUrl": "https://127.0.0.1:$https_port/morlix-package.zip",
 "morlixinstallPath": "$install_path",
 "morlixbuildNumber": "1"}
JSON

Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset -ac >"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do [[ -s $work/display ]] && break; sleep 0.1; done
display=":$(head -n 1 "$work/display")"
export DISPLAY=$display
unset XAUTHORITY
setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups env HOME=/ jwm >"$work/jwm.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# The file's name in the roots: the installer refuses to start while a process of its own name
# runs, and the roots share this machine's processes.
program=morlix-installer-try

# run_in ROOT OUTFILE: starts the release file in ROOT against the services; its pid in run_pid.
run_in() {
  chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DISPLAY="$display" \
    TMPDIR=/tmp TZ_HANDSHAKE_HOST=127.0.0.1 TZ_HANDSHAKE_PORT="$https_port" \
    TZ_EXTRA_CA_BUNDLE=/tmp/ca.pem TZ_TELVO_HOST=127.0.0.1 TZ_TELVO_PORT="$http_port" \
    TZ_FORCE_CONNECTED=1 "/$program" >"$2" 2>&1 &
  run_pid=$!
}

printf '%-9s | %-24s | %-7s | %-9s | %-14s | %-6s | %s\n' distribution "C library" welcome installed \
  "product window" status "without display libraries" | tee -a "$out/summary.txt"
for dist in "${dists[@]}"; do
  make_roots "$dist"
  r=$cache/$dist
  for d in "$r" "$cache/$dist-bare"; do
    cp "$release" "$d/$program"
    cp "$ca_file" "$d/tmp/ca.pem"
    rm -rf "$d/opt/tarsel" "$d/var/lib/tarsel" "$d"/tmp/TZ* "$d"/tmp/tzbk_*
    bind /proc "$d/proc"
    bind /dev "$d/dev"
    bind /tmp/.X11-unix "$d/tmp/.X11-unix"
  done
  glibc=$(chroot "$r" /usr/bin/ldd --version 2>/dev/null | sed -n '1s/.* //p')

  # With the display libraries: welcome, Install, product.
  log=$out/$dist.out
  start=$(date +%s.%N)
  run_in "$r" "$log"
  pid=$run_pid
  window=""
  for _ in $(seq 1 200); do
    window=$(xdotool search --pid "$pid" --name '^Tarsel Morlix$' 2>/dev/null | head -n 1) && [[ -n $window ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  welcome=no
  if [[ -n $window ]]; then
    welcome=$(awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { printf "%.2f s", n - s }')
    sleep 1
    import -window root "$out/$dist-welcome.png" 2>/dev/null || true
    for _ in 1 2 3 4 5; do
      xdotool mousemove --window "$window" 434 410 click 1
      for _ in $(seq 1 50); do grep -qF "Morlix installer version" "$log" && break 2; sleep 0.1; done
    done
  fi
  product=no
  # The product's window may come after the installer has ended.
  for _ in $(seq 1 600); do
    if xdotool search --name 'Tarsel Morlix \(demo\)' >/dev/null 2>&1; then
      product=yes
      import -window root "$out/$dist-product.png" 2>/dev/null || true
      break
    fi
    sleep 0.1
  done
  status=0
  timeout 120 tail --pid="$pid" -f /dev/null || true
  wait "$pid" || status=$?
  installed=no
  [[ -x $r$install_path ]] && grep -qF "Launching Morlix complete." "$log" && installed=yes
  pkill -f "^$install_path" 2>/dev/null || true

  # Without any display library.
  bare_log=$out/$dist-bare.out
  bare_status=0
  timeout 60 chroot "$cache/$dist-bare" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root DISPLAY="$display" \
    TMPDIR=/tmp TZ_FORCE_CONNECTED=1 "/$program" >"$bare_log" 2>&1 || bare_status=$?
  # What the person sees: the lines that are not the log's own (those start with date=).
  bare="status $bare_status: $(grep -v '^date=' "$bare_log" | grep -v '^curl_easy_perform' | head -c 300 | tr '\n' ' ')"
  cp "$cache/$dist-bare/tmp/tzbk_installer_log.txt" "$out/$dist-bare-installer-log.txt" 2>/dev/null || true
  cp "$r/tmp/tzbk_installer_log.txt" "$out/$dist-installer-log.txt" 2>/dev/null || true

  printf '%-9s | %-24s | %-7s | %-9s | %-14s | %-6s | %s\n' "$dist" "$glibc" "$welcome" "$installed" \
    "$product" "$status" "$bare" | tee -a "$out/summary.txt"
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
  mounts=()
done
echo "Screenshots and logs: $out"
