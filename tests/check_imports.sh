#!/usr/bin/env bash
# Every binary we ship (the component and the programs beside it) imports only Windows system DLLs:
# no C/C++ runtime or threading DLL of the compiler, nothing that is not part of Windows.
set -u
BUILD_DIR=${1:-$BUILD_DIR}
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
fail=0
count=0
while IFS= read -r f; do
  count=$((count + 1))
  while IFS= read -r dll; do
    lower=$(echo "$dll" | tr 'A-Z' 'a-z')
    case "$lower" in
      libstdc++*|libgcc*|libwinpthread*|libgtest*|libgomp*|libssp*)
        echo "$f imports $dll (a compiler runtime)"; fail=1; continue ;;
    esac
    if [ ! -e "$system_dlls/$lower" ] && [ ! -e "$system_dlls/${lower%.dll}.dll" ]; then
      echo "$f imports $dll, which is not a Windows system DLL"; fail=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
  # comctl32 exports its drag-list functions by ordinal only (13, 14, 15): an import by name fails to load.
  if x86_64-w64-mingw32-objdump -p "$f" | grep -Eqw 'MakeDragList|LBItemFromPt|DrawInsert'; then
    echo "$f imports a drag-list function by name"; fail=1
  fi
done < <(find "$BUILD_DIR/bin" -type f \( -iname '*.dll' -o -iname '*.exe' \))
[ -f "$BUILD_DIR/bin/vQNScripting.dll" ] || { echo "vQNScripting.dll is missing"; fail=1; }
echo "checked $count binaries"
exit $fail
