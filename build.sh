#!/usr/bin/env bash
# Set-up, build and run.
#   ./build.sh run [PROGRAM]   builds the vek command and the modules (no tests) and runs a program
#                              (default: examples/iris.vek); installs only what that needs
#   ./build.sh test            builds the optimised configuration (Release, -O3) and runs every test,
#                              then the tests under the sanitizers (clang, Debug), then fuzz runs
#   ./build.sh build           builds the command, the modules and the tests, runs nothing
set -euo pipefail
cd "$(dirname "$0")"

cmd=${1:-run}
case "$cmd" in
  run|test|build) ;;
  *) echo "usage: ./build.sh run [PROGRAM] | test | build" >&2; exit 2 ;;
esac

# What a run needs: the compiler, the build tools and libxml2 (the XML reader image).  The tests
# add GoogleTest, Python (end-to-end runs and the translator's tests), xmllint (PMML documents are
# checked for well-formedness), a JDK (the translator's
# Java output is compiled and run), and clang with lld and the fuzzer run time (the fuzz run).
have() { command -v "$1" >/dev/null 2>&1; }
run_pkgs() {
  have cmake || echo cmake
  have ninja || echo ninja-build
  have g++ || echo g++
  [ -d /usr/include/libxml2 ] || echo libxml2-dev
  [ -f /usr/include/nlopt.h ] || echo libnlopt-dev
}
test_pkgs() {
  [ -f /usr/include/gtest/gtest.h ] || echo libgtest-dev
  have python3 || echo python3
  have xmllint || echo libxml2-utils
  have javac || echo default-jdk-headless
  have clang++ || echo clang
  have ld.lld || echo lld
  ls /usr/lib/llvm-14/lib/clang/14*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || echo libclang-rt-14-dev
  have node || echo nodejs
  have npm || echo npm
}
# A real PMML reader for the tests: the KIE PMML marshaller from the npm registry, in the build
# folder (kie/node_modules), installed once.
kie_install() {  # build folder
  local dir=$1/kie
  [ -f "$dir/node_modules/@kie-tools/pmml-editor-marshaller/dist/index.js" ] && return 0
  mkdir -p "$dir"
  npm install --prefix "$dir" --no-audit --no-fund --loglevel=error @kie-tools/pmml-editor-marshaller@10.2.0 >/dev/null
}
need_pkgs=($(run_pkgs))
[ "$cmd" = run ] || need_pkgs+=($(test_pkgs))
if [ ${#need_pkgs[@]} -gt 0 ]; then
  echo "Installing: ${need_pkgs[*]}" >&2
  if [ "$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need_pkgs[@]}" >/dev/null
fi

JOBS=${JOBS:-$(nproc)}
# A header that a package update installs keeps the package's modification time, older than a
# precompiled header made before the update: ninja keeps the precompiled header, and clang then
# refuses it ("file ... has been modified since the precompiled header was built").  Every update
# sets a file's change time, though: a precompiled header older than the change time of a file it
# was made from is removed, and the build makes it again.
drop_stale_pch() {  # build dir
  local dir=$1 pch newest
  while read -r pch; do
    [ -f "$dir/$pch" ] || continue
    newest=$(ninja -C "$dir" -t deps "$pch" | tail -n +2 | sed 's/^ *//' | grep -v '^$' | tr '\n' '\0' |
             xargs -0 -r stat -c %Z 2>/dev/null | sort -n | tail -1 || true)
    if [ -n "$newest" ] && [ "$newest" -gt "$(stat -c %Y "$dir/$pch")" ]; then
      echo "The precompiled header $dir/$pch is older than a file it was made from: it is made again." >&2
      rm -f "$dir/$pch"
    fi
  done < <(ninja -C "$dir" -t targets all 2>/dev/null | sed -n 's/^\([^:]*\.[gp]ch\): .*/\1/p' || true)
}
configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  drop_stale_pch "$dir"
}

case "$cmd" in
  build)
    configure build -DVEK_TESTS=ON && ninja -C build -j "$JOBS"
    kie_install build
    ;;
  run)
    # The command and the modules only: a run needs none of the test tools.
    configure build -DVEK_TESTS=OFF && ninja -C build -j "$JOBS" >/dev/null
    prog=${2:-examples/iris.vek}
    mkdir -p results
    exec ./build/host/vek "$prog"
    ;;
  test)
    # The optimised build is the one users run, and the one whose warnings show only at -O3.
    # Every test executable runs its cases in one process (a process per case costs more than the
    # cases themselves, above all under the sanitizers).
    configure build-release -DCMAKE_BUILD_TYPE=Release -DVEK_TEST_EACH_CASE=OFF && ninja -C build-release -j "$JOBS"
    kie_install build-release
    (cd build-release && ctest --output-on-failure -j "$JOBS")
    # The sanitizer build is clang's: the unit tests run in it, and the fuzz targets are built in the
    # same tree, so the product code is compiled once for both.
    asan_configure() {
      # Line tables are all the sanitizers' reports need (file and line of every frame); full debug
      # information costs compile and link time.  The benchmarks are built in the optimised tree only.
      CC=clang CXX=clang++ configure build-asan -DVEK_SANITIZE=ON -DVEK_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
        -DVEK_TEST_EACH_CASE=OFF -DVEK_BENCH=OFF -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only \
        -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only
    }
    # The leak checker of this clang misreads the C library's table of dynamically loaded
    # thread-local blocks (the modules are loaded at run time) and can crash after a clean run:
    # it leaves thread-local storage out of its roots (use_tls=0), and host/lsan.supp names what the
    # C library itself keeps there.
    export LSAN_OPTIONS="use_tls=0:suppressions=$PWD/host/lsan.supp"
    if [ "${VEK_SKIP_SANITIZE:-0}" != 1 ]; then
      echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer ==" >&2
      asan_configure
      ninja -C build-asan -j "$JOBS"
      (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$JOBS")
    fi
    if [ "${VEK_SKIP_FUZZ:-0}" != 1 ]; then
      asan_configure
      ninja -C build-asan -j "$JOBS" parse_fuzz sylva_parse_fuzz qjr_parse_fuzz table_fuzz mocode_fuzz kelmin_fuzz \
        sylr_chunks_fuzz
      # A fixed seed makes a run repeatable: the same seed, corpus and time give the same inputs
      # (up to the number of runs the time allows).  VEK_FUZZ_SEED picks another sequence.
      seed=${VEK_FUZZ_SEED:-1}
      echo "== fuzzing the tokenizer and statement parser for ${VEK_FUZZ_SECONDS:-20} s (clang, sanitizers) ==" >&2
      mkdir -p build-asan/parse-corpus
      ASAN_OPTIONS=detect_leaks=1 build-asan/host/fuzz/parse_fuzz -max_total_time="${VEK_FUZZ_SECONDS:-20}" \
        -seed="$seed" -timeout=10 -rss_limit_mb=2048 -dict=host/fuzz/parse.dict -print_final_stats=1 \
        build-asan/parse-corpus host/fuzz/corpus 2>build-asan/fuzz.log || { tail -50 build-asan/fuzz.log >&2; exit 1; }
      tail -3 build-asan/fuzz.log >&2
      # fuzz NAME TARGET SECONDS SEEDS [libFuzzer flags...]: a short run of another target, its
      # corpus grown in build-asan and seeded from the tree.
      fuzz() {
        local name=$1 target=$2 secs=$3 seeds=$4; shift 4
        echo "== fuzzing $name for $secs s ==" >&2
        mkdir -p "build-asan/$name-corpus"
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$target" -max_total_time="$secs" -seed="$seed" \
          -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@" "build-asan/$name-corpus" "$seeds" \
          2>"build-asan/$name-fuzz.log" || { tail -50 "build-asan/$name-fuzz.log" >&2; exit 1; }
        tail -3 "build-asan/$name-fuzz.log" >&2
      }
      # The multi-pass procedure's grammar, its statements handed over one at a time as its run
      # groups read them, and the regression procedure's.
      fuzz sylva-parse build-asan/host/fuzz/sylva_parse_fuzz "${VEK_SYLVA_FUZZ_SECONDS:-10}" host/fuzz/sylva-corpus \
        -dict=host/fuzz/parse.dict
      fuzz qjr-parse build-asan/host/fuzz/qjr_parse_fuzz "${VEK_QJR_FUZZ_SECONDS:-10}" host/fuzz/qjr-corpus \
        -dict=host/fuzz/parse.dict
      # The CSV and schema reader: every table read row by row and in parts on several threads,
      # with the same outcome.
      fuzz table build-asan/host/fuzz/table_fuzz "${VEK_TABLE_FUZZ_SECONDS:-10}" host/fuzz/table-corpus -max_len=65536
      # The score-code translator: tokenizer, parser and C back end; the programs it accepts must
      # give C that compiles.
      echo "== fuzzing the score-code translator for ${VEK_MOCODE_FUZZ_SECONDS:-30} s ==" >&2
      mkdir -p build-asan/mocode-corpus
      ASAN_OPTIONS=detect_leaks=1 build-asan/mocod/mocode_fuzz -max_total_time="${VEK_MOCODE_FUZZ_SECONDS:-30}" \
        -seed="$seed" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -dict=host/fuzz/mocode.dict -print_final_stats=1 \
        build-asan/mocode-corpus mocod/testdata 2>build-asan/mocode-fuzz.log \
        || { tail -50 build-asan/mocode-fuzz.log >&2; exit 1; }
      tail -3 build-asan/mocode-fuzz.log >&2
      VEK_MODULE_DIR="$PWD/build-release/modules" python3 host/fuzz/mocode_fuzz_check.py \
        build-release/host/vek "$PWD" build-asan/mocode-corpus mocod/testdata
      # The saved-model reader: tables of rows typed as text, seeded with the tests' saved models;
      # every input ends in 0 or a code, and a model that reads saves again and is imported by a
      # step that saves and scores it (or says why not).
      echo "== fuzzing the saved-model reader for ${VEK_KELMIN_FUZZ_SECONDS:-15} s ==" >&2
      mkdir -p build-asan/kelmin-corpus
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 build-asan/kel/store/kelmin_fuzz \
        -max_total_time="${VEK_KELMIN_FUZZ_SECONDS:-15}" -seed="$seed" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 build-asan/kelmin-corpus kel/store/testdata 2>build-asan/kelmin-fuzz.log \
        || { tail -50 build-asan/kelmin-fuzz.log >&2; exit 1; }
      tail -3 build-asan/kelmin-fuzz.log >&2
      # The component's chunks of saved-model rows (request 6), seeded with the saved models.
      fuzz sylr-chunks build-asan/sylr/sylr_chunks_fuzz "${VEK_SYLR_FUZZ_SECONDS:-10}" kel/store/testdata -max_len=65536
    fi
    ;;
  *)
    echo "usage: ./build.sh run [PROGRAM] | test | build" >&2
    exit 2
    ;;
esac
