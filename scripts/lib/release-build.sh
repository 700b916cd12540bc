# shellcheck shell=bash
# The release programs of one commit, as scripts/release publishes them and
# scripts/check-reproducible rebuilds them. Source it from bash:
#
#   . scripts/lib/release-build.sh
#   release_sources ROOT COMMIT DIR
#       puts the commit's files (git archive of the checkout ROOT) into DIR;
#       uncommitted changes play no part
#   release_build SRC BUILD BUNDLE GENERATOR WHAT
#       builds from the source tree SRC, with the bundle file BUNDLE, WHAT
#       being linux, windows or both: BUILD/linux/gatepass (GATEPASS_RELEASE
#       with the host set of SRC's scripts/build-deps, CMake generator
#       GENERATOR) and BUILD/windows/gatepass.exe (SRC's scripts/build-windows
#       with GATEPASS_RELEASE); the logs go to BUILD.linux.log and
#       BUILD.windows.log. Each set is built at the versions of SRC's deps.lock.
#   release_toolchain
#       prints, one "PACKAGE VERSION" line each, the Debian packages whose
#       versions decide the programs' bytes
#
# The functions return non-zero on failure, with the end of the failing log
# on standard error. The caller sets SOURCE_DATE_EPOCH (the commit's time).
# Environment: GATEPASS_BUILD_JOBS (default 2).

release_sources() {
  local root=$1 commit=$2 dir=$3
  mkdir -p "$dir" && git -C "$root" archive --format=tar "$commit" | tar -x -C "$dir"
}

release_build() {
  local src=$1 build=$2 bundle=$3 generator=$4 what=$5
  local jobs=${GATEPASS_BUILD_JOBS:-2} prefix
  mkdir -p "$build"
  if [ "$what" != linux ]; then
    GATEPASS_WINDOWS_BUILD_DIR="$build/windows" GATEPASS_BUILD_JOBS=$jobs \
      "$src/scripts/build-windows" -DGATEPASS_RELEASE=ON \
      -DGATEPASS_TESTS=OFF -DGATEPASS_BUNDLE_FILE="$bundle" \
      >"$build.windows.log" 2>&1 || {
      tail -n 40 "$build.windows.log" >&2
      echo "the Windows build failed (log: $build.windows.log)" >&2
      return 1
    }
    [ -f "$build/windows/gatepass.exe" ] || {
      echo "the Windows build made no gatepass.exe" >&2
      return 1
    }
  fi
  if [ "$what" != windows ]; then
    {
      prefix=$("$src/scripts/build-deps" host | tail -n1) \
        && cmake -S "$src" -B "$build/linux" -G "$generator" \
          -DCMAKE_BUILD_TYPE=Release -DGATEPASS_RELEASE=ON -DGATEPASS_TESTS=OFF \
          -DGATEPASS_DEPS_PREFIX="$prefix" -DGATEPASS_BUNDLE_FILE="$bundle" \
        && nice -n 10 cmake --build "$build/linux" --parallel "$jobs" --target gatepass
    } >"$build.linux.log" 2>&1 || {
      tail -n 40 "$build.linux.log" >&2
      echo "the Linux build failed (log: $build.linux.log)" >&2
      return 1
    }
  fi
}

release_toolchain() {
  local p
  for p in gcc-12 g++-12 cpp-12 libgcc-12-dev libstdc++-12-dev binutils libc6-dev \
           linux-libc-dev gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
           gcc-mingw-w64-x86-64-posix-runtime binutils-mingw-w64-x86-64 \
           mingw-w64-x86-64-dev cmake ninja-build make perl; do
    printf '%s %s\n' "$p" \
      "$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || echo "not installed")"
  done
}
