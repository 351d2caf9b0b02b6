#!/usr/bin/env bash
# Checks the installation from a fresh prefix with the build folder out of sight:
#   1. cmake --install puts the program, the automation library and the component runtime
#      side by side in lib/miravok-fp (each finding the runtime beside itself, no path of the
#      build folder built in), the start script in bin, the desktop entry and the runtime's
#      C header; the printer model only with its test component;
#   2. cpack builds the Debian package: its control file declares the libraries it needs, it
#      holds the installed files and nothing of the tests, and apt would install it here (a
#      simulation: the machine is left as it is);
#   3. then, with the build folder renamed away:
#      - the program and the library copied out of it with the runtime find their libraries;
#      - the headless demo (run.sh on the installed files) prints its sample receipt;
#      - a client in Python (ctypes) prints a receipt through the installed runtime, and
#        again through the files unpacked from the package;
#      - the start script bin/DriverFiscalPrinterX4 starts the program from the user's
#        program folder, which gets the settings and logs; the installed folder stays as
#        installed.
# Usage: scripts/install_test.sh [build folder]
#   Without an argument the release build of run.sh (build/release) is made first.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
if [ $# -eq 0 ]; then
  BUILD=$ROOT/build/release
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFP_BUILD_TESTS=OFF > /dev/null
  cmake --build "$BUILD" -j"$(nproc)"
else
  BUILD=$(realpath "$1")
fi
WORK=$(mktemp -d /tmp/fp-install-test-XXXXXX)
PREFIX=$WORK/prefix
APPDIR=$PREFIX/lib/miravok-fp
HIDDEN=""
PROG_PID=""
cleanup() {
  [ -n "$PROG_PID" ] && kill -KILL -- "-$PROG_PID" 2>/dev/null || true
  if [ -n "$HIDDEN" ] && [ -e "$HIDDEN" ] && [ ! -e "$BUILD" ]; then mv "$HIDDEN" "$BUILD"; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

FAILED=0
fail() {
  echo "FAIL: $*" >&2
  FAILED=1
}

# Sanitizer builds: leak reports of stopped programs are no finding here, and a client
# program that is not built with the sanitizers needs their runtime loaded first.
export ASAN_OPTIONS=detect_leaks=0
PRELOAD=""
if ldd "$BUILD/bin/libfp_comrt.so" | grep -q 'libasan'; then
  PRELOAD=$(ldd "$BUILD/bin/libfp_comrt.so" | sed -n 's/^.*libasan[^ ]* => \([^ ]*\) .*$/\1/p')
fi
unset LD_LIBRARY_PATH DISPLAY WAYLAND_DISPLAY

# 1. The installation.
cmake --install "$BUILD" --prefix "$PREFIX" > "$WORK/install.txt"
INSTALLED=(lib/miravok-fp/DriverFiscalPrinterX4 lib/miravok-fp/MiravokFPAxX4_BG.so lib/miravok-fp/libfp_comrt.so
  bin/DriverFiscalPrinterX4 share/applications/DriverFiscalPrinterX4.desktop include/miravok-fp/ComClient.h)
for f in "${INSTALLED[@]}"; do
  [ -f "$PREFIX/$f" ] || fail "install: $f is missing"
done
[ -x "$PREFIX/bin/DriverFiscalPrinterX4" ] || fail "install: bin/DriverFiscalPrinterX4 is not executable"
[ -e "$APPDIR/printer_model" ] && fail "install: the printer model is installed without its component"
for f in DriverFiscalPrinterX4 MiravokFPAxX4_BG.so libfp_comrt.so; do
  paths=$(readelf -d "$APPDIR/$f" | sed -n 's/^.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  case "$f:$paths" in
    libfp_comrt.so:* | *:'$ORIGIN') ;;
    *) fail "install: $f searches its libraries in '$paths', not beside itself" ;;
  esac
  case "$paths" in *"$BUILD"*) fail "install: $f names the build folder" ;; esac
done
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$PREFIX/share/applications/DriverFiscalPrinterX4.desktop" || fail "install: desktop entry"
fi
cmake --install "$BUILD" --prefix "$PREFIX" --component printermodel > /dev/null
[ -x "$APPDIR/printer_model" ] || fail "install: the printer model component installed nothing"
echo "install: done"

# 2. The Debian package.
(cd "$BUILD" && cpack -G DEB -B "$WORK/package" > "$WORK/cpack.txt") || {
  cat "$WORK/cpack.txt" >&2
  fail "package: cpack failed"
}
DEB=$(ls "$WORK"/package/*.deb 2>/dev/null | head -n 1)
if [ -z "$DEB" ]; then
  fail "package: no .deb made"
else
  echo "Package $(basename "$DEB"):"
  dpkg-deb -I "$DEB" control | tee "$WORK/control.txt"
  grep -q '^Package: miravok-fp$' "$WORK/control.txt" || fail "package: its name is not miravok-fp"
  depends=$(sed -n 's/^Depends: //p' "$WORK/control.txt")
  for d in libqt6widgets6 libqt6core6 libqt6network6 libqt6dbus6 libudev1 libc6 libstdc++6 qt6-qpa-plugins; do
    case ", $depends," in *", $d "* | *", $d,"*) ;; *) fail "package: it does not depend on $d" ;; esac
  done
  dpkg-deb -c "$DEB" | awk '{print $NF}' | tee "$WORK/contents.txt"
  for f in "${INSTALLED[@]}"; do
    grep -qx "./usr/$f" "$WORK/contents.txt" || fail "package: ./usr/$f is missing"
  done
  grep -q 'printer_model' "$WORK/contents.txt" && fail "package: it holds the printer model"
  # What dpkg would do with it here, simulated (nothing is installed): every dependency is met.
  if ! apt-get install -s "$DEB" > "$WORK/apt.txt" 2>&1 || ! grep -q '^Inst miravok-fp ' "$WORK/apt.txt"; then
    cat "$WORK/apt.txt" >&2
    fail "package: apt would not install it"
  fi
  dpkg-deb -x "$DEB" "$WORK/unpacked"
fi
echo "package: done"

# 3. The build folder out of sight from here on; the three files copied out of it together
# find each other too.
mkdir -p "$WORK/copied"
cp "$BUILD/bin/DriverFiscalPrinterX4" "$BUILD/bin/MiravokFPAxX4_BG.so" "$BUILD/bin/libfp_comrt.so" "$WORK/copied/"
HIDDEN=$(mktemp -u "$BUILD.hidden-XXXXXX")
mv "$BUILD" "$HIDDEN"
for f in DriverFiscalPrinterX4 MiravokFPAxX4_BG.so; do
  missing=$(ldd "$WORK/copied/$f" | grep 'not found' || true)
  [ -z "$missing" ] || fail "copied: $f out of the build folder misses $missing"
done

# The demo on the installed files: run.sh copies the program, the library and the runtime
# into its program folder and starts the printer model where it was installed.
mkdir -p "$WORK/installed/bin"
ln -s "$APPDIR"/* "$WORK/installed/bin/"
if FP_BUILD_DIR=$WORK/installed FP_DEMO_DIR=$WORK/demo timeout 180 "$ROOT/run.sh" > "$WORK/demo.txt" 2>&1; then
  cat "$WORK/demo.txt"
  grep -q '^Printed by process [0-9]*\. ' "$WORK/demo.txt" || fail "demo: the sample was not printed"
else
  cat "$WORK/demo.txt" >&2
  fail "demo: run.sh failed on the installed files"
fi
echo "demo: done"

# A client in Python, with the installed files and with those of the package.
for dir in "$APPDIR" ${DEB:+"$WORK/unpacked/usr/lib/miravok-fp"}; do
  if ! LD_PRELOAD=$PRELOAD python3 "$ROOT/tests/e2e/ComClientPython_test.py" --lib-dir "$dir" \
    --model "$APPDIR/printer_model" > "$WORK/python.txt" 2>&1; then
    cat "$WORK/python.txt" >&2
    fail "python client: no receipt through $dir"
  fi
done
echo "python client: done"

# The start script: the program runs from the user's program folder.
USERDIR=$WORK/user
LOG=$USERDIR/Log/DriverFiscalPrinterX4_Log.txt
FP_PROGRAM_DIR=$USERDIR FP_REGISTRY_FILE=$WORK/user-registry.txt QT_QPA_PLATFORM=offscreen \
  setsid "$PREFIX/bin/DriverFiscalPrinterX4" > "$WORK/user.txt" 2>&1 &
PROG_PID=$!
for _ in $(seq 1 300); do
  grep -q ' started!' "$LOG" 2>/dev/null && break
  kill -0 "$PROG_PID" 2>/dev/null || break
  sleep 0.1
done
grep -q ' started!' "$LOG" 2>/dev/null || fail "start script: the program did not start: $(cat "$WORK/user.txt")"
[ "$(readlink "/proc/$PROG_PID/exe" 2>/dev/null)" = "$USERDIR/DriverFiscalPrinterX4" ] ||
  fail "start script: the program does not run from $USERDIR"
[ -f "$USERDIR/DriverFiscalPrinterX4.ini" ] || fail "start script: no settings file in the program folder"
kill -TERM -- "-$PROG_PID" 2>/dev/null || true
wait "$PROG_PID" 2>/dev/null || true
PROG_PID=""
left=$(ls -A "$APPDIR" | sort | tr '\n' ' ')
[ "$left" = "DriverFiscalPrinterX4 MiravokFPAxX4_BG.so libfp_comrt.so printer_model " ] ||
  fail "start script: the installed folder changed: $left"
echo "start script: done"

if [ "$FAILED" != 0 ]; then
  echo "install test FAILED" >&2
  exit 1
fi
echo "install test passed"
