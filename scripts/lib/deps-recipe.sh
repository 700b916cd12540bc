# shellcheck shell=bash
# How scripts/build-deps builds the static third-party set (zlib, OpenSSL 3,
# libcurl) for one target. Sourced by scripts/build-deps.
#
# The cache key of a built set hashes this file together with the source
# versions and the compiler, so this file holds only what decides the built
# libraries; fetching, locking and messages live in scripts/build-deps.
#
# Nothing built depends on where the cache lives or on when the set was
# built: OpenSSL's directory strings are fixed system paths, not the install
# prefix, and each package is built with SOURCE_DATE_EPOCH set from its
# Debian changelog (OpenSSL writes its build date into the library).
#
#   build_target TARGET KEY OUT
#
# expects from the caller: the arrays version[PACKAGE] and srcdir[PACKAGE]
# (the unpacked Debian source tree), cache_root, jobs, mingw, say and die.

recipe_dir=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")

# OpenSSL: libraries only, no DSOs, engines or modules, no autoloaded
# openssl.cnf, and without the algorithms and protocols the client never
# uses. TLS 1.2/1.3, RSA/EC/Ed25519/X25519, AES-GCM/CBC, ChaCha20, SHA-1/2
# and the PEM/X.509/PKCS#8 decoders stay. 3DES goes too (the client offers
# no 3DES suite), and with it DH, DSA and the modes, digests and KDFs that
# no TLS suite of the offer uses: each algorithm left out is a table the
# loader need not relocate and a provider entry no fetch walks past.
openssl_options=(
  no-shared no-module no-dso no-engine no-tests no-legacy no-autoload-config
  no-comp no-ssl3 no-dtls no-srp no-srtp no-sctp no-ct no-ts no-ocsp no-cms
  no-idea no-mdc2 no-rc2 no-rc4 no-rc5 no-md4 no-bf no-cast no-seed no-camellia
  no-aria no-whirlpool no-sm2 no-sm3 no-sm4 no-gost no-siphash no-ec2m
  no-des no-dh no-dsa no-ocb no-siv no-rmd160 no-blake2 no-scrypt no-cmac
  no-afalgeng no-capieng no-padlockeng no-devcryptoeng no-uplink
  no-weak-ssl-ciphers
)

# Changes to OpenSSL's source, each a patch beside this file that says why,
# applied with patch -p1 before OpenSSL is configured. Each is named with its
# SHA256: the cache key hashes this file, so a changed patch rebuilds the set.
openssl_patches=(
  "openssl-pubkey-decode.patch aa25b598888ea0d979015bc9f651f2a48029a25487640c10ee579d203ab44520"
)

# libcurl: HTTP(S) only, OpenSSL backend, zlib for gzip.
curl_options=(
  --disable-shared --enable-static --disable-dependency-tracking
  --enable-http --enable-ipv6 --enable-threaded-resolver
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp
  --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap
  --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual
  --disable-ntlm --disable-ntlm-wb --disable-kerberos-auth --disable-negotiate-auth
  --disable-aws --disable-doh --disable-cookies --disable-alt-svc --disable-hsts
  --disable-netrc --disable-unix-sockets --disable-mime --disable-form-api
  --disable-websockets --disable-openssl-auto-load-config --disable-sspi
  --without-libpsl --without-brotli --without-zstd --without-nghttp2
  --without-nghttp3 --without-ngtcp2 --without-quiche --without-msh3
  --without-libidn2 --without-winidn --without-librtmp --without-libssh2
  --without-libssh --without-wolfssh --without-libgsasl --without-gssapi
  --without-hyper --without-schannel --without-gnutls --without-mbedtls
  --without-wolfssl --without-bearssl --without-rustls --without-nss
)

# The time of a package's latest Debian changelog entry: the build time that
# a package's build writes into what it builds.
source_date_epoch() {
  dpkg-parsechangelog -l "$1/debian/changelog" -STimestamp
}

# apply_patches TREE "FILE SHA256"...: applies each patch file of this
# directory to TREE after checking that it is the one the recipe names
# (patch comes with dpkg-dev, which scripts/build-deps installs).
apply_patches() {
  local tree=$1 entry file sum
  shift
  for entry in "$@"; do
    read -r file sum <<<"$entry"
    file=$recipe_dir/$file
    [ "$(sha256sum "$file" | cut -c1-64)" = "$sum" ] \
      || die "$file is not the patch the recipe names (SHA256 $sum)"
    patch -d "$tree" -p1 -s --no-backup-if-mismatch <"$file" \
      || die "$file does not apply to $tree"
  done
}

build_target() {
  local target=$1 key=$2 out=$3
  local work
  work=$(mktemp -d "$cache_root/.build-$target.XXXXXX")
  # A killed or failed build leaves nothing behind.
  trap "rm -rf '$work'" EXIT
  # Everything is configured for its final place ($out) and installed into a
  # staging tree, which moves into place when the whole set is complete.
  local dest=$work/dest
  local stage=$dest$out
  mkdir -p "$stage/include" "$stage/lib"
  local src_openssl=${srcdir[openssl]} src_zlib=${srcdir[zlib]} src_curl=${srcdir[curl]}

  local cc cflags ossl_target
  if [ "$target" = windows ]; then
    cc=$mingw-gcc-posix
    cflags="-O2"
    ossl_target=mingw64
  else
    cc=gcc
    cflags="-O2 -fPIC"
    ossl_target=linux-x86_64
  fi

  say "[$target] zlib ${version[zlib]}"
  cp -a "$src_zlib" "$work/zlib"
  local zlib_env=(CC="$cc" CFLAGS="$cflags")
  if [ "$target" = windows ]; then
    zlib_env+=(CHOST=$mingw CROSS_PREFIX=$mingw- AR=$mingw-ar RANLIB=$mingw-ranlib)
  fi
  local zlib_epoch
  zlib_epoch=$(source_date_epoch "$src_zlib")
  (cd "$work/zlib" && export SOURCE_DATE_EPOCH="$zlib_epoch" \
   && env "${zlib_env[@]}" ./configure --static --prefix="$out" \
   && nice -n 10 make -s -j"$jobs" libz.a \
   && install -m644 zlib.h zconf.h "$stage/include" \
   && install -m644 libz.a "$stage/lib") >"$work/zlib.log" 2>&1 \
    || { tail -n 40 "$work/zlib.log" >&2; die "[$target] zlib build failed"; }

  say "[$target] openssl ${version[openssl]}"
  cp -a "$src_openssl" "$work/openssl"
  apply_patches "$work/openssl" "${openssl_patches[@]}"
  local ossl_args=("$ossl_target" "${openssl_options[@]}" --prefix="$out" --libdir=lib)
  # OpenSSL builds its configuration, engine and module directories into the
  # library. They are fixed paths that only administrators can write, never
  # the install prefix in the cache (which would put the cache's path into
  # every program). Nothing is loaded from them: there is no autoloaded
  # configuration and no engine or module support.
  local ssldir enginesdir modulesdir
  if [ "$target" = windows ]; then
    ossl_args+=(--cross-compile-prefix=$mingw-)
    # Absolute Windows paths: a Unix-style path would name a directory under
    # the current drive's root that any user may create.
    ssldir="C:/Program Files/Common Files/SSL"
    enginesdir=$ssldir/engines-3
    modulesdir=$ssldir/ossl-modules
  else
    # Debian's locations.
    ossl_args+=(--openssldir=/usr/lib/ssl -fPIC)
    ssldir=/usr/lib/ssl
    enginesdir=/usr/lib/x86_64-linux-gnu/engines-3
    modulesdir=/usr/lib/x86_64-linux-gnu/ossl-modules
  fi
  local ossl_epoch
  ossl_epoch=$(source_date_epoch "$src_openssl")
  (cd "$work/openssl" && export SOURCE_DATE_EPOCH="$ossl_epoch" \
   && ./Configure "${ossl_args[@]}" \
   && sed -i -e "s|^OPENSSLDIR=.*|OPENSSLDIR=$ssldir|" \
             -e "s|^ENGINESDIR=.*|ENGINESDIR=$enginesdir|" \
             -e "s|^MODULESDIR=.*|MODULESDIR=$modulesdir|" Makefile \
   && nice -n 10 make -s -j"$jobs" build_libs && make -s install_dev DESTDIR="$dest") \
    >"$work/openssl.log" 2>&1 \
    || { tail -n 40 "$work/openssl.log" >&2; die "[$target] openssl build failed"; }

  say "[$target] curl ${version[curl]}"
  cp -a "$src_curl" "$work/curl"
  [ -x "$work/curl/configure" ] || die "curl source has no configure script"
  local curl_args=("${curl_options[@]}" --prefix="$out"
                   --with-openssl="$stage" --with-zlib="$stage")
  local libs
  if [ "$target" = windows ]; then
    curl_args+=(--host=$mingw --build="$(gcc -dumpmachine)"
                --without-ca-bundle --without-ca-path --without-ca-fallback)
    libs="-lws2_32 -lcrypt32 -lbcrypt -ladvapi32 -luser32"
  else
    curl_args+=(--with-ca-bundle=/etc/ssl/certs/ca-certificates.crt
                --with-ca-path=/etc/ssl/certs --without-ca-fallback --with-pic)
    libs="-lpthread -ldl"
  fi
  local curl_epoch
  curl_epoch=$(source_date_epoch "$src_curl")
  (cd "$work/curl" && export SOURCE_DATE_EPOCH="$curl_epoch" \
   && CC=$cc CFLAGS="$cflags" CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib" \
      LIBS="$libs" PKG_CONFIG=false ./configure "${curl_args[@]}" \
   && nice -n 10 make -s -j"$jobs" -C lib \
   && make -s -C lib install DESTDIR="$dest" && make -s -C include install DESTDIR="$dest") \
    >"$work/curl.log" 2>&1 \
    || { tail -n 60 "$work/curl.log" >&2; die "[$target] curl build failed"; }
  rm -rf "$stage"/lib/*.la "$stage/lib/pkgconfig" "$stage/share" "$stage/bin"
  cp "$work/curl/lib/curl_config.h" "$stage/curl_config.h.txt"

  {
    echo "target=$target"
    echo "key=$key"
    echo "openssl=${version[openssl]}"
    echo "zlib=${version[zlib]}"
    echo "curl=${version[curl]}"
    echo "compiler=$($cc --version | head -n1)"
  } >"$stage/gatepass-deps.txt"
  mv -T "$stage" "$out.tmp.$$"
  mv -T "$out.tmp.$$" "$out"
  rm -rf "$work"
  trap - EXIT
}
