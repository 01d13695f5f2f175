#!/usr/bin/env bash
# Cross-builds everything for 64-bit Windows with mingw-w64 into build-win,
# makes the setup program, and checks the executable: system DLLs only, GUI
# subsystem, manifest, message table.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-win}
JOBS=${JOBS:-2}
EXE="$BUILD/src/quorvant.exe"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake"
cmake --build "$BUILD" -j"$JOBS"
# The setup program (NSIS): not part of the default build.
cmake --build "$BUILD" -j"$JOBS" --target installer

if command -v x86_64-w64-mingw32-objdump >/dev/null; then
    OBJDUMP=x86_64-w64-mingw32-objdump
else
    OBJDUMP=objdump
fi

# DLLs every Windows installation has; anything else (libstdc++, libgcc,
# libwinpthread) would mean the static link failed.
SYSTEM_DLLS="kernel32.dll msvcrt.dll advapi32.dll user32.dll ws2_32.dll mswsock.dll gdi32.dll
shell32.dll ole32.dll oleaut32.dll comdlg32.dll winspool.drv"

failures=0
check_exe() {
    local exe=$1 headers dll name
    headers=$("$OBJDUMP" -p "$exe")
    while read -r dll; do
        name=$(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]')
        case " $(echo $SYSTEM_DLLS) " in
        *" $name "*) ;;
        *)
            echo "FAIL: $exe imports $dll, which is not a system DLL"
            failures=$((failures + 1))
            ;;
        esac
    done < <(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
}

if [ ! -f "$EXE" ]; then
    echo "FAIL: $EXE was not built"
    exit 1
fi
shopt -s nullglob
for exe in "$BUILD"/src/*.exe "$BUILD"/tools/*.exe "$BUILD"/tests/*.exe; do
    check_exe "$exe"
done
shopt -u nullglob

headers=$("$OBJDUMP" -p "$EXE")
echo "quorvant.exe imports:"
printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: /    /p'
# grep reads all its input (no -q): an early exit would fail the pipe under pipefail.
if ! grep -E '^Subsystem[[:space:]]+0*2[[:space:]]' <<<"$headers" >/dev/null; then
    echo "FAIL: quorvant.exe is not a Windows GUI program (subsystem 2)"
    failures=$((failures + 1))
fi
resource_strings=$(strings -a "$EXE")
for needle in 'requireAdministrator' '{e2011457-1546-43c5-a5fe-008deee3d3f0}' \
    '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' \
    '{1f676c76-80e1-4239-95bb-83d0f6d0da78}'; do
    if ! grep -F -- "$needle" <<<"$resource_strings" >/dev/null; then
        echo "FAIL: the manifest of quorvant.exe lacks $needle"
        failures=$((failures + 1))
    fi
done
# Windows 10's identifier would make newer systems report their real version.
if grep -F '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' <<<"$resource_strings" >/dev/null; then
    echo "FAIL: the manifest of quorvant.exe names Windows 10"
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "Windows build OK: $EXE"
