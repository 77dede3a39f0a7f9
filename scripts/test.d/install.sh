#!/usr/bin/env bash
# cmake --install into a temporary prefix, then a program built against it
# as another project would: through pkg-config and through find_package(wave),
# with the whole library and with the decoding half. Each decodes the
# bundled sample and must give the pixels that the build's zeq gives. Then
# the installed man page formats cleanly and names every option of zeq's
# help. With WAVE_INSTALL_SHARED=1 (the default) the same again for a
# shared-library build (-DBUILD_SHARED_LIBS=ON), whose libraries must carry
# a SONAME and export nothing but the public API.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build}
"$root/scripts/install-deps" build install
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

configure_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
command -v ccache >/dev/null && configure_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# build_tree DIR [ARGS...]: configures DIR with ARGS unless it is already
# configured, then builds all of it (nothing to do for a tree that
# ./scripts/test has built), as install takes whatever the tree makes.
build_tree() {
  local dir=$1
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" "${configure_args[@]}" "$@" >"$work/configure.log" 2>&1 ||
      { cat "$work/configure.log"; return 1; }
  fi
  cmake --build "$dir" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; return 1; }
}

# consume TREE PREFIX NAME: installs TREE into PREFIX and runs the consumers.
consume() {
  local tree=$1 prefix=$2 name=$3 libdir
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$tree/CMakeCache.txt")
  libdir=${libdir:-lib}
  rm -rf "$prefix"
  cmake --install "$tree" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "$name: install"; return 1; }
  for f in bin/zeq bin/waveview bin/waveview-lite include/wave/wave.hpp include/wave/version.hpp \
           "$libdir/pkgconfig/wave.pc" "$libdir/pkgconfig/wave-decode.pc" \
           "$libdir/cmake/wave/waveConfig.cmake" "$libdir/cmake/wave/waveConfigVersion.cmake" \
           share/man/man1/zeq.1; do
    [ -e "$prefix/$f" ] || fail "$name: $f is not installed"
  done
  if [ -n "$(find "$prefix/include" -name '*.in' -o -name '*.cpp')" ] ||
     grep -rq '"common/\|"decode/\|"file/\|"transform/' "$prefix/include"; then
    fail "$name: an internal file or include among the installed headers"
  fi

  local sample=$root/samples/zeqtest.zeq expected=$work/expected.raw
  "$tree/zeq" decode "$sample" "$expected" || { fail "$name: zeq decode"; return; }

  # pkg-config, the way a Makefile would use it.
  local pc_flags
  for pc in wave wave-decode; do
    local exe=$work/$name-pc-$pc define=
    [ "$pc" = wave ] && define=-DWAVE_CONSUMER_ENCODES=1
    if ! pc_flags=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs "$pc"); then
      fail "$name: pkg-config $pc"
      continue
    fi
    # shellcheck disable=SC2086
    if g++ -std=c++20 -Wall -Werror $define "$root/tests/install/consumer/consumer.cpp" \
         -o "$exe" $pc_flags 2>"$work/cc.log"; then
      LD_LIBRARY_PATH=$prefix/$libdir "$exe" "$sample" "$expected" "$work" ||
        fail "$name: the pkg-config $pc consumer"
    else
      cat "$work/cc.log"
      fail "$name: building against pkg-config $pc"
    fi
  done

  # find_package(wave), the way a CMake project would.
  local consumer=$work/$name-cmake
  rm -rf "$consumer"
  if cmake -S "$root/tests/install/consumer" -B "$consumer" -G Ninja \
       -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" 2>&1 &&
     cmake --build "$consumer" >>"$work/consumer.log" 2>&1; then
    for exe in consumer consumer-decode; do
      "$consumer/$exe" "$sample" "$expected" "$work" || fail "$name: the find_package $exe"
    done
  else
    cat "$work/consumer.log"
    fail "$name: building against find_package(wave)"
  fi
  # A version the package cannot give is refused.
  mkdir -p "$work/too-new"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(p CXX)\nfind_package(wave 99 REQUIRED)\n' \
    >"$work/too-new/CMakeLists.txt"
  if cmake -S "$work/too-new" -B "$work/too-new/b" -DCMAKE_PREFIX_PATH="$prefix" \
       >/dev/null 2>&1; then
    fail "$name: find_package(wave 99) was accepted"
  fi
  rm -rf "$work/too-new"
}

# The shared libraries: a SONAME, the version script's node, and no symbol
# outside namespace wave's public names (every exported name is declared in
# an installed header); the public operations are there.
check_exports() {
  local prefix=$1 lib name
  for name in wave wave_decode; do
    lib=$(find "$prefix/lib" -name "lib$name.so.*.*" -type f | head -1)
    [ -n "$lib" ] || { fail "shared: lib$name.so is not installed"; continue; }
    [[ $(readelf -d "$lib") =~ SONAME[^$'\n']*lib$name\.so\. ]] || fail "shared: lib$name has no SONAME"
    nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v '^WAVE_' |
      c++filt >"$work/exports.txt"
    [ -s "$work/exports.txt" ] || { fail "shared: lib$name exports nothing"; continue; }
    local stray
    stray=$(grep -Ev '^(wave::|typeinfo for wave::|typeinfo name for wave::|vtable for wave::)[A-Z]' \
              "$work/exports.txt")
    [ -z "$stray" ] || fail "shared: lib$name exports more than the API:
$(echo "$stray" | head -20)"
    local undeclared=
    for word in $(sed -E 's/^(typeinfo name for |typeinfo for |vtable for )?wave::([A-Za-z0-9_]+).*/\2/' \
                    "$work/exports.txt" | sort -u); do
      grep -rqw "$word" "$prefix/include/wave" || undeclared+=" $word"
    done
    [ -z "$undeclared" ] || fail "shared: lib$name exports names no header declares:$undeclared"
    local ops="DecodeImage ReadWaveHeader DecodeCodes Version"
    [ "$name" = wave ] && ops+=" EncodeImage WriteWaveFile"
    for op in $ops; do
      grep -q "^wave::$op(" "$work/exports.txt" || fail "shared: lib$name lacks wave::$op"
    done
    echo "shared: lib$name ($(basename "$lib")) exports $(wc -l <"$work/exports.txt") symbols"
  done
}

# The man page: formats without warnings, and names every option and verb
# that zeq's help shows.
check_man_page() {
  local page=$1/share/man/man1/zeq.1 zeq=$2 warnings
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "zeq.1: groff warns: $warnings"
  for verb in "" encode decode info compare; do
    for option in $("$zeq" $verb --help | grep -oE -- '--[a-z][a-z0-9-]+' | sort -u); do
      [ "$option" = --help ] && continue
      grep -qF -- "${option//-/\\-}" "$page" || fail "zeq.1 does not name zeq $verb $option"
    done
  done
}

# The build tree when it is configured, else one of our own; the shared
# libraries always in a tree of their own (inside build/, kept for the next
# run) without the tests, the Python package and the desktop loader, which
# link the static libraries in every build.
static_build=$build
[ -f "$build/CMakeCache.txt" ] || static_build=$work/static-build
if build_tree "$static_build"; then
  consume "$static_build" "$work/static" static
  check_man_page "$work/static" "$static_build/zeq"
else
  fail "static: the build"
fi

if [ "${WAVE_INSTALL_SHARED:-1}" = 1 ]; then
  shared_build=$work/shared-build
  [ -f "$build/CMakeCache.txt" ] && shared_build=$build/install-shared
  if build_tree "$shared_build" -DBUILD_SHARED_LIBS=ON -DWAVE_BUILD_TESTS=OFF \
       -DWAVE_BUILD_PYTHON=OFF -DWAVE_BUILD_DESKTOP=OFF; then
    if consume "$shared_build" "$work/shared" shared; then
      check_exports "$work/shared"
      # The consumers find the shared libraries through their SONAMEs.
      [[ $(readelf -d "$work/shared-cmake/consumer") =~ NEEDED[^$'\n']*libwave\.so\. ]] ||
        fail "shared: the consumer does not load libwave.so"
      [[ $(readelf -d "$work/shared-cmake/consumer-decode") =~ NEEDED[^$'\n']*libwave_decode\.so\. ]] ||
        fail "shared: consumer-decode does not load libwave_decode.so"
    fi
  else
    fail "shared: the build"
  fi
fi

[ $status -eq 0 ] && echo "ok"
exit $status
