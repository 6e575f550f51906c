#!/usr/bin/env bash
# The setup program end to end: packages the build (with hundreds of asset
# files in nested folders added to its bundle, as a real application's has),
# an older and a newer version with tools/package, runs each case that
# package_tests.exe and update_tests.exe list on a fresh Wine prefix of its
# own, and checks the packaging's refusals and the signing against throwaway certificates made
# here. For the updates' cases it packages signed versions, writes a feed
# for each case (tools/release-feed for the good one) signed with the build's
# throwaway update key, and serves them from a loopback server
# (tests/harness/update_server.py). Runs under tools/wine-env (for its
# display).
#
#   package_test.sh SOURCE_DIR BUILD_DIR [CASE...]
#
# With CASE names, runs only those cases (and no packaging or signing checks).
# Not -e: every case runs and the failures are counted.
set -uo pipefail
(($# >= 2)) || { echo "usage: package_test.sh SOURCE_DIR BUILD_DIR [CASE...]" >&2; exit 2; }
root=$1
build=$2
shift 2
only_cases=("$@")
[[ -x "$root/tools/package" && -d "$build/bundle" ]] ||
  { echo "package_test.sh: no source tree at '$root' or no build at '$build'" >&2; exit 2; }
source "$root/tools/wine-common.sh"
source "$build/package.env"

work=$(mktemp -d)
prefix=
# Also on failure or a kill: the server of a case's prefix, then everything.
cleanup() {
  [[ -n "$prefix" && -d "$prefix" ]] && WINEPREFIX=$prefix wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
failed=0
fail() { echo "FAILED: $*" >&2; failed=$((failed + 1)); }
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

# The bundles: the build's with 320 assets added; an older one whose program
# is the older build and which has a file that the newer ones no longer
# have; a newer one, the build's reshaped as an application's assets are when
# they are reorganised (a folder becomes a file, a file a folder, a name
# changes only in case, a file moves deeper), with a higher version.
cp -a "$build/bundle" "$work/bundle"
for i in $(seq 1 320); do
  dir="$work/bundle/data/flutter_assets/assets/set$((i % 8))/group$((i % 5))"
  mkdir -p "$dir"
  printf 'asset %d\n' "$i" >"$dir/image-$i.png"
done
cp -a "$build/bundle" "$work/previous-bundle"
# A name in Chinese: packaged in the "C" locale below, as on a build machine
# without LANG.
echo "icon" >"$work/bundle/data/flutter_assets/"$'\xe5\x9b\xbe\xe6\xa0\x87'.png
# A name in mixed case, in both versions: an upgrade keeps it.
echo "read me" >"$work/bundle/data/flutter_assets/README.txt"
echo "read me" >"$work/previous-bundle/data/flutter_assets/README.txt"
cp "$build/bin/previous/orvell.exe" "$work/previous-bundle/orvell.exe"
echo "older" >"$work/previous-bundle/data/flutter_assets/only-in-previous.txt"
previous_version=$PREVIOUS_VERSION
newer_version=$(awk -F'[.+]' '{ printf "%d.%d.%d+%d", $1 + 1, $2, $3, $4 }' <<<"$VERSION")

package() {
  env -u LANG -u LANGUAGE LC_ALL=C "$root/tools/package" --no-build "$@" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; echo "FAILED: tools/package $*" >&2; exit 1; }
}
package --bundle "$work/bundle" --version "$VERSION" --out "$work/current"
package --bundle "$work/previous-bundle" --version "$previous_version" --out "$work/previous"
assets=data/flutter_assets
cp -a "$work/bundle" "$work/newer-bundle"
rm -r "$work/newer-bundle/$assets/assets/set0/group0"
echo "now a file" >"$work/newer-bundle/$assets/assets/set0/group0"
rm "$work/newer-bundle/$assets/README.txt"
mkdir "$work/newer-bundle/$assets/README.txt"
echo "now in a folder" >"$work/newer-bundle/$assets/README.txt/part.txt"
mv "$work/newer-bundle/$assets/assets/set6/group1/image-6.png" "$work/newer-bundle/$assets/assets/set6/group1/IMAGE-6.PNG"
mkdir -p "$work/newer-bundle/$assets/deeper/still"
mv "$work/newer-bundle/$assets/assets/set2/group2/image-2.png" "$work/newer-bundle/$assets/deeper/still/"
package --bundle "$work/newer-bundle" --version "$newer_version" --out "$work/newer"
# A setup program whose helper stops being startable part way through (see
# tests/harness/vanishing_helper.cpp).
package --bundle "$build/bundle" --version "$VERSION" --helper "$build/bin/vanishing_helper.exe" \
  --out "$work/vanishing"

# Signing: a small test authority that issues two publishers (the
# program's, and a renewal whose subject changed), and two self-signed
# certificates: one of the program's subject (another issuer) and another
# publisher's. Every key has a password.
echo "throwaway-$$" >"$work/pass.txt"
make_cert() {  # FILE SUBJECT: self-signed
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=$2" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/$1.key" -out "$work/$1.pem" \
    -passout "file:$work/pass.txt" 2>/dev/null
}
issue_cert() {  # NAME: issued by the test authority; NAME.pem holds it and the authority's
  openssl req -newkey rsa:2048 -sha256 -subj "/CN=$1" -keyout "$work/$1.key" -out "$work/$1.csr" \
    -passout "file:$work/pass.txt" 2>/dev/null &&
    openssl x509 -req -in "$work/$1.csr" -CA "$work/orvell-test-ca.pem" -CAkey "$work/orvell-test-ca.key" \
      -passin "file:$work/pass.txt" -CAcreateserial -days 2 -sha256 \
      -extfile <(printf 'extendedKeyUsage=codeSigning\nbasicConstraints=CA:FALSE\n') \
      -out "$work/$1.leaf.pem" 2>/dev/null &&
    cat "$work/$1.leaf.pem" "$work/orvell-test-ca.pem" >"$work/$1.pem"
}
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=orvell-test-ca" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/orvell-test-ca.key" -out "$work/orvell-test-ca.pem" -passout "file:$work/pass.txt" 2>/dev/null &&
  issue_cert orvell-test-signing && issue_cert orvell-renewed &&
  make_cert other-issuer orvell-test-signing && make_cert someone-else someone-else ||
  fail "making the certificates"
# The tests sign builds that trust the tests' throwaway update key.
signing_with() {  # FILE
  echo --cert "$work/$1.pem" --key "$work/$1.key" --pass-file "$work/pass.txt" --test-key-ok
}
read -r -a signing <<<"$(signing_with orvell-test-signing)"
read -r -a other_signing <<<"$(signing_with someone-else)"

# Updates: the older version and the build's, signed by the publisher (the
# build's with its 320 assets), and the build's signed by someone else.
package --bundle "$work/previous-bundle" --version "$previous_version" "${signing[@]}" \
  --out "$work/signed-previous"
package --bundle "$work/bundle" --version "$VERSION" "${signing[@]}" --out "$work/signed-update"
package --bundle "$work/bundle" --version "$VERSION" "${other_signing[@]}" --out "$work/other-signed"
read -r -a args <<<"$(signing_with other-issuer)"
package --bundle "$work/bundle" --version "$VERSION" "${args[@]}" --out "$work/other-issuer"
read -r -a args <<<"$(signing_with orvell-renewed)"
package --bundle "$work/bundle" --version "$VERSION" "${args[@]}" --out "$work/renewed"
signed_update=$work/signed-update/OrvellSetup-$VERSION-x64.exe

# The loopback server of the update site, for every case; it stops by itself
# once no request came for a while, and is ended at the end.
site=$work/site
mkdir -p "$site"
python3 "$root/tests/harness/update_server.py" "$site" "$work/site.port" "$work/site.log" \
  --max-requests 2000 --idle-seconds 900 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; cleanup' EXIT
for _ in $(seq 1 100); do [[ -s "$work/site.port" ]] && break; sleep 0.1; done
base=http://127.0.0.1:$(cat "$work/site.port")
feed_key=$build/update-test-key/private.pem
openssl ecparam -name prime256v1 -genkey -noout -out "$work/other-feed-key.pem"

# feed DIR SETUP VERSION [KEY [PUBLISHER]]: DIR/feed.json and its signature,
# naming $base/DIR/setup.exe of SETUP's size and SHA-256 (without the
# release script's refusal of an unsigned setup program, which these cases
# need), and PUBLISHER when given.
feed() {
  local dir=$site/$1 setup=$2 version=$3 key=${4:-$feed_key} publisher=${5:-}
  mkdir -p "$dir"
  printf '{"version": "%s", "url": "%s", "size": %d, "sha256": "%s",\n "notes": {"zh": "%s", "en": "%s"},\n "published": "%s", "expires": "%s"%s}\n' \
    "$version" "$base/$1/setup.exe" "$(stat -c %s "$setup")" "$(sha256sum "$setup" | cut -d' ' -f1)" \
    "提醒更准时。" "Reminders on time." "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
    "$(date -u -d '+30 days' +%Y-%m-%dT%H:%M:%SZ)" \
    "${publisher:+, \"publisher\": \"$publisher\"}" >"$dir/feed.json"
  openssl dgst -sha256 -sign "$key" -out "$dir/feed.json.sig" "$dir/feed.json"
}
# The release script writes the good feed, and refuses an unsigned setup program.
mkdir -p "$site/good"
cp "$signed_update" "$site/good/setup.exe"
"$root/tools/release-feed" --setup "$signed_update" --version "$VERSION" --url "$base/good/setup.exe" \
  --key "$feed_key" --notes-zh "提醒更准时。" --notes-en "Reminders on time." --valid-days 30 \
  --out "$site/good/feed.json" --ca "$work/orvell-test-ca.pem" >/dev/null ||
  fail "tools/release-feed refused a signed setup program"
# Dated: published now (within the minute), valid for the days given.
python3 - "$site/good/feed.json" <<'PY' || fail "tools/release-feed did not date the feed for 30 days"
import datetime, json, sys
feed = json.load(open(sys.argv[1]))
form = "%Y-%m-%dT%H:%M:%SZ"
published = datetime.datetime.strptime(feed["published"], form)
expires = datetime.datetime.strptime(feed["expires"], form)
now = datetime.datetime.utcnow()
sys.exit(0 if abs((now - published).total_seconds()) < 60 and
         expires - published == datetime.timedelta(days=30) else 1)
PY
# A feed must name the setup program's own version.
if "$root/tools/release-feed" --setup "$signed_update" --version "$newer_version" \
  --url "$base/x/setup.exe" --key "$feed_key" --notes-zh "x" --notes-en "x" --valid-days 30 \
  --out "$work/mismatch-feed.json" --ca "$work/orvell-test-ca.pem" 2>"$work/release-feed.log"; then
  fail "tools/release-feed published a feed whose version is not the setup program's"
fi
grep -q "is version $VERSION, not $newer_version" "$work/release-feed.log" ||
  fail "tools/release-feed did not say that the versions differ: $(head -c 300 "$work/release-feed.log")"
if "$root/tools/release-feed" --setup "$work/current/OrvellSetup-$VERSION-x64.exe" --version "$VERSION" \
  --url "$base/x/setup.exe" --key "$feed_key" --notes-zh "x" --notes-en "x" --valid-days 30 \
  --out "$work/unsigned-feed.json" \
  --ca "$work/orvell-test-ca.pem" 2>"$work/release-feed.log"; then
  fail "tools/release-feed published an unsigned setup program"
fi
grep -q "carries no valid Authenticode signature" "$work/release-feed.log" ||
  fail "tools/release-feed did not say why it refused"
[[ ! -e "$work/unsigned-feed.json" && ! -e "$work/unsigned-feed.json.sig" ]] ||
  fail "tools/release-feed left a feed for an unsigned setup program"
# Dropped once part way; then served whole (with range requests honoured).
feed drop "$signed_update" "$VERSION"
cp "$signed_update" "$site/drop/setup.exe"
printf '{"/drop/setup.exe": {"drop_after": %d, "drops": 1}}\n' $(($(stat -c %s "$signed_update") / 2)) \
  >"$site/routes.json"
# Refusals.
feed other-key "$signed_update" "$VERSION" "$work/other-feed-key.pem"
cp "$signed_update" "$site/other-key/setup.exe"
mkdir -p "$site/tampered"
sed 's/Reminders on time/Reminders on tine/' "$site/good/feed.json" >"$site/tampered/feed.json"
cp "$site/good/feed.json.sig" "$site/tampered/feed.json.sig"
cp "$signed_update" "$site/tampered/setup.exe"
feed hash "$signed_update" "$VERSION"
cp "$signed_update" "$site/hash/setup.exe"
printf 'X' | dd of="$site/hash/setup.exe" bs=1 seek=4096 conv=notrunc status=none
feed size "$signed_update" "$VERSION"
cat "$signed_update" "$signed_update" >"$site/size/setup.exe"
feed unsigned "$work/current/OrvellSetup-$VERSION-x64.exe" "$VERSION"
cp "$work/current/OrvellSetup-$VERSION-x64.exe" "$site/unsigned/setup.exe"
feed other-publisher "$work/other-signed/OrvellSetup-$VERSION-x64.exe" "$VERSION"
cp "$work/other-signed/OrvellSetup-$VERSION-x64.exe" "$site/other-publisher/setup.exe"
# The program's subject from another issuer; the authority's other subject,
# refused unless the feed names it.
feed other-issuer "$work/other-issuer/OrvellSetup-$VERSION-x64.exe" "$VERSION"
cp "$work/other-issuer/OrvellSetup-$VERSION-x64.exe" "$site/other-issuer/setup.exe"
feed other-subject "$work/renewed/OrvellSetup-$VERSION-x64.exe" "$VERSION"
cp "$work/renewed/OrvellSetup-$VERSION-x64.exe" "$site/other-subject/setup.exe"
mkdir -p "$site/renewed"
cp "$work/renewed/OrvellSetup-$VERSION-x64.exe" "$site/renewed/setup.exe"
"$root/tools/release-feed" --setup "$site/renewed/setup.exe" --version "$VERSION" \
  --url "$base/renewed/setup.exe" --key "$feed_key" --notes-zh "续期。" --notes-en "Renewed." \
  --valid-days 30 --publisher "CN=orvell-renewed" --out "$site/renewed/feed.json" \
  --ca "$work/orvell-test-ca.pem" >/dev/null || fail "tools/release-feed refused to name the publisher"
feed same "$signed_update" "$previous_version"
cp "$signed_update" "$site/same/setup.exe"
feed older "$signed_update" 0.0.1+1
cp "$signed_update" "$site/older/setup.exe"
feed plain-http "$signed_update" "$VERSION"
sed -i "s#$base/plain-http/setup.exe#http://updates.example.org/setup.exe#" "$site/plain-http/feed.json"
openssl dgst -sha256 -sign "$feed_key" -out "$site/plain-http/feed.json.sig" "$site/plain-http/feed.json"

# The programs of the cases: the setup program's, and the updates' suite.
case_programs=(package_tests update_tests)
# The program that holds the case `name` ("Suite.Name").
program_of() {
  [[ "$1" == UpdateTest.* ]] && echo update_tests || echo package_tests
}

# One case on a fresh prefix; its server is ended after.
# The prefix's desktop shell starts with the test port's switch, so that a
# host that a setup program starts through it answers the test too.
run_case() {
  local name=$1
  [[ "$name" == *.* ]] || name=PackageTest.$name
  prefix=$work/prefix-$1
  cp -a "$build/wine/base-desktop" "$prefix"
  WINEPREFIX=$prefix \
    ORVELL_SETUP=$(windows_path "$work/current/OrvellSetup-$VERSION-x64.exe") \
    ORVELL_SETUP_PREVIOUS=$(windows_path "$work/previous/OrvellSetup-$previous_version-x64.exe") \
    ORVELL_SETUP_NEWER=$(windows_path "$work/newer/OrvellSetup-$newer_version-x64.exe") \
    ORVELL_SETUP_VANISHING_HELPER=$(windows_path "$work/vanishing/OrvellSetup-$VERSION-x64.exe") \
    ORVELL_REAL_HELPER=$(windows_path "$build/bin/setup_helper.exe") \
    ORVELL_VERSION=$VERSION ORVELL_VERSION_PREVIOUS=$previous_version \
    ORVELL_VERSION_NEWER=$newer_version \
    ORVELL_SETUP_SIGNED_PREVIOUS=$(windows_path "$work/signed-previous/OrvellSetup-$previous_version-x64.exe") \
    ORVELL_UPDATE_SITE=$base ORVELL_UPDATE_LOG=$(windows_path "$work/site.log") \
    FLUTTER_STANDIN_TEST_PORT=1 \
    timeout 300 wine "$build/bin/$(program_of "$name").exe" --gtest_filter="$name" \
    >"$work/$name.log" 2>&1
  local rc=$?
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  WINEPREFIX=$prefix wineserver -w 2>/dev/null
  grep -E '^\[ *(RUN|OK|FAILED) *\]|Failure|Expected|Which is|  [A-Za-z_]+$' "$work/$name.log" | tr -d '\r'
  if [[ $rc -ne 0 ]]; then
    # The messages of the failed checks, in full.
    tr -d '\r' <"$work/$name.log" | grep -v '^fixme:\|^err:\|^warn:' | grep -A6 'Failure$' | tail -40
    fail "$name (exit $rc)"
  elif ! tr -d '\r' <"$work/$name.log" | grep -q '^\[  PASSED  \] 1 test'; then
    # A name that matches no case runs nothing and passes: that is a failure.
    fail "$name ran no test"
  fi
  rm -rf "$prefix"
  prefix=
}
if ((${#only_cases[@]})); then
  for name in "${only_cases[@]}"; do
    run_case "$name"
  done
  [[ $failed -eq 0 ]] && echo "package tests passed"
  exit $((failed > 0))
fi

# The cases as the test programs list them ("Suite." then "  Name").
prefix=$work/prefix-list
cp -a "$build/wine/base-desktop" "$prefix"
cases=
for program in "${case_programs[@]}"; do
  listed=$(WINEPREFIX=$prefix wine "$build/bin/$program.exe" --gtest_list_tests |
    tr -d '\r' | awk '/^[A-Za-z]/ { suite = $1 } /^  [A-Za-z0-9_]/ { print suite $1 }')
  [[ -n "$listed" ]] || { echo "FAILED: $program.exe lists no cases" >&2; exit 1; }
  cases+=" $listed"
done
WINEPREFIX=$prefix wineserver -k 2>/dev/null
WINEPREFIX=$prefix wineserver -w 2>/dev/null
rm -rf "$prefix"
prefix=
for name in $cases; do
  run_case "$name"
done

# Packaging refuses what Windows cannot hold: a version part is 16 bits.
"$root/tools/package" --no-build --version 1.65536.0+1 --out "$work/too-big" >/dev/null 2>"$work/too-big.log" &&
  fail "a version part above 65535 was packaged"
grep -q "at most 65535" "$work/too-big.log" || fail "no word on the version part above 65535"
[[ ! -e "$work/too-big/OrvellSetup-1.65536.0+1-x64.exe" ]] || fail "a setup program of a refused version"
# The host's one grammar: a leading zero or a sign is no version either.
for refused in 0.01.0+1 0.1.0++1; do
  "$root/tools/package" --no-build --version "$refused" --out "$work/refused" >/dev/null 2>&1 &&
    fail "the version $refused was packaged"
done
# A host that trusts a throwaway update key is never signed.
if "$root/tools/package" --no-build "${signing[@]:0:6}" --out "$work/test-key-signed" \
  >/dev/null 2>"$work/test-key-signed.log"; then
  fail "a build that trusts the throwaway update key was signed"
fi
grep -q "trusts a throwaway update key" "$work/test-key-signed.log" ||
  fail "no word on the throwaway update key: $(head -c 200 "$work/test-key-signed.log")"
[[ ! -e "$work/test-key-signed/OrvellSetup-$VERSION-x64.exe" ]] ||
  fail "a setup program was left by the refused signing"

# What we ship: a release build takes exactly the keys it is given, and its
# configuration refuses a key file that holds anything but public keys.
for name in release-a release-b; do
  openssl ecparam -name prime256v1 -genkey -noout -out "$work/$name.key" 2>/dev/null
  openssl ec -in "$work/$name.key" -pubout -out "$work/$name.pub" 2>/dev/null
done
cat "$work/release-a.pub" "$work/release-b.pub" >"$work/release-keys.pem"
cat "$work/release-a.pub" "$work/release-a.key" >"$work/with-private.pem"
sed '2s/^MFkw/MFkx/' "$work/release-a.pub" >"$work/damaged.pem"
configure_refuses() {  # KEYS_ARGUMENT EXPECTED_WORDS
  local dir=$work/configure-$RANDOM
  if (cd "$root" && cmake --preset windows-release -B "$dir" "$1" >"$dir.log" 2>&1); then
    fail "configured a release with $1"
  elif ! tr -d '\n' <"$dir.log" | tr -s ' ' | grep -qF "$2"; then
    fail "configuring a release with $1 did not say '$2'"
  fi
  rm -rf "$dir" "$dir.log"
}
configure_refuses -DORVELL_UPDATE_KEYS= "needs the update feed's public keys"
configure_refuses -DORVELL_UPDATE_KEYS="$work/with-private.pem" "holds a block other than a public key"
configure_refuses -DORVELL_UPDATE_KEYS="$work/damaged.pem" "is not a P-256 public key"
if "$root/tools/package" --release --keys "$work/release-keys.pem" --out "$work/release" \
  >"$work/release.log" 2>&1; then
  release_host="$root/build/windows-release/bundle/orvell.exe"
  for name in release-a release-b; do
    grep -qaF "$(sed -n 2p "$work/$name.pub")" "$release_host" || fail "the release build lacks the key $name"
  done
  # Every P-256 public key begins with the same SubjectPublicKeyInfo header.
  [[ $(grep -aoF "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE" "$release_host" | wc -l) -eq 2 ]] ||
    fail "the release build carries other keys than the two it was given"
  grep -qaF "$(sed -n 2p "$build/update-test-key/public.pem")" "$release_host" &&
    fail "the release build trusts the throwaway key"
  [[ -e "$work/release/OrvellSetup-$VERSION-x64.exe" ]] || fail "no setup program of the release build"
  # Plain http to the loopback (the tests' update server) is for the tests'
  # builds only: a release fetches https:// alone.
  grep -q "kUpdateLoopbackHttp = false;" \
    "$root/build/windows-release/apps/client/windows/updates/keys/update_keys.h" ||
    fail "the release build fetches plain http from the loopback"
else
  tail -n 20 "$work/release.log" >&2
  fail "packaging a release build"
fi

"$root/tools/package" --no-build --version 65535.65535.65535+65535 --out "$work/largest" \
  >/dev/null 2>"$work/largest.log" || { cat "$work/largest.log" >&2; fail "a version part of 65535 was refused"; }
[[ -e "$work/largest/OrvellSetup-65535.65535.65535+65535-x64.exe" ]] ||
  fail "no setup program of the largest version"

out=$("$root/tools/package" --no-build "${signing[@]}" --out "$work/signed")
grep -q "package: signed with" <<<"$out" || fail "tools/package did not say that it signed"
grep -q "NOT signed" <<<"$("$root/tools/package" --no-build --out "$work/unsigned")" ||
  fail "tools/package did not say that it did not sign"
# A timestamp server that cannot be reached fails the packaging, never "signed".
if out=$("$root/tools/package" --no-build "${signing[@]}" --timestamp http://127.0.0.1:9/ \
  --out "$work/no-timestamp" 2>&1); then
  fail "packaging with an unreachable timestamp server succeeded"
fi
grep -q "signed with" <<<"$out" && fail "tools/package said 'signed' without a timestamp"
[[ ! -e "$work/no-timestamp/OrvellSetup-$VERSION-x64.exe" ]] ||
  fail "a setup program was left by the failed signing"

setup=$work/signed/OrvellSetup-$VERSION-x64.exe
mkdir -p "$work/unzipped" "$work/unpacked"
(cd "$work/unzipped" && cmake -E tar xf "$work/signed/Orvell-$VERSION-x64.zip") || fail "unzipping"
7zz x -y -o"$work/unpacked" "$setup" '$PLUGINSDIR/setup_helper.exe' >/dev/null ||
  fail "taking the helper out of the setup program"
# The uninstaller exists only once installed.
prefix=$work/prefix-signed
cp -a "$build/wine/base-desktop" "$prefix"
WINEPREFIX=$prefix timeout 120 wine "$setup" /S || fail "installing the signed setup program"
uninstaller=$(find "$prefix/drive_c/users" -path '*/Programs/Orvell/uninstall.exe' | head -n 1)
WINEPREFIX=$prefix wineserver -k 2>/dev/null
WINEPREFIX=$prefix wineserver -w 2>/dev/null
[[ -n "$uninstaller" ]] || fail "the signed setup program installed no uninstaller"
for file in "$setup" "$work/unzipped/orvell.exe" "$work/unzipped/flutter_windows.dll" \
  "$work/unzipped/flutter_secure_storage_windows_plugin.dll" \
  "$work/unzipped/flutter_timezone_plugin.dll" "$work/unpacked/\$PLUGINSDIR/setup_helper.exe" \
  "${uninstaller:-missing-uninstaller}"; do
  osslsigncode verify -CAfile "$work/orvell-test-ca.pem" -in "$file" >/dev/null 2>&1 ||
    fail "signature of $(basename "$file") does not verify"
  osslsigncode verify -CAfile "$work/someone-else.pem" -in "$file" >/dev/null 2>&1 &&
    fail "signature of $(basename "$file") verifies against another certificate"
done
rm -rf "$prefix"
prefix=
osslsigncode verify -CAfile "$work/orvell-test-ca.pem" \
  -in "$work/unsigned/OrvellSetup-$VERSION-x64.exe" >/dev/null 2>&1 &&
  fail "an unsigned setup program verifies"

[[ $failed -eq 0 ]] && echo "package tests passed"
exit $((failed > 0))
