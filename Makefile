# Velomark: `make run` (install, build, start) and `make test` (install, build, every test).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

# Debian packages for building and testing. Node.js and npm come with the machine (NodeSource);
# Debian's own npm must not replace them, so they are checked by command, not by package.
APT_PACKAGES := build-essential cmake ninja-build ccache pkg-config libsqlite3-dev nlohmann-json3-dev \
  libboost-dev libboost-system-dev libssl-dev libcurl4-openssl-dev zlib1g-dev libbrotli-dev brotli \
  libsodium-dev libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev dbus-daemon libglib2.0-bin \
  libgtest-dev libgmock-dev libbenchmark-dev chromium xvfb xauth dbus-x11 imagemagick sqlite3 clang-format \
  clang-tidy

.PHONY: format tidy deps apt-deps node-version web-deps web build run test ctest web-test fuzz asan test-sanitize tsan screenshot clean

deps: apt-deps web-deps

# Installs only what is missing; one `apt-get update` before the first install.
apt-deps:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg -s $$p 2>/dev/null | grep -q '^Status: install ok installed' || echo $$p; done); \
	if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then missing="$$missing nodejs npm"; fi; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

# The web build's tools (Vite, ESLint, jsdom) need Node.js 20.19 or newer (22.12 or newer on the 22
# line); Debian 12's own nodejs is 18. An older one stops here, before npm, with what to do.
node-version:
	@v=$$(node --version 2>/dev/null); v=$${v#v}; major=$${v%%.*}; minor=$$(echo "$$v" | cut -d. -f2); \
	case "$$major$$minor" in ''|*[!0-9]*) ok=no ;; \
	  *) if [ "$$major" -ge 23 ] || { [ "$$major" -eq 22 ] && [ "$$minor" -ge 12 ]; } || \
	        { [ "$$major" -eq 20 ] && [ "$$minor" -ge 19 ]; }; then ok=yes; else ok=no; fi ;; \
	esac; \
	if [ $$ok = no ]; then \
	  if [ -n "$$v" ]; then found="Node.js $$v is too old"; else found="There is no 'node' on PATH"; fi; \
	  echo "$$found: the web build needs Node.js 20.19 or newer (22.12 or newer on the 22 line)." >&2; \
	  echo "Debian 12's own nodejs package is 18; install a newer Node.js (for example from NodeSource)" >&2; \
	  echo "so that 'node' on PATH is that one, then run make again." >&2; \
	  exit 1; \
	fi

# npm ci when node_modules is missing or older than the lock file.
web-deps: web/node_modules/.package-lock.json
web/node_modules/.package-lock.json: web/package-lock.json | node-version
	cd web && npm ci --no-audit --no-fund
	@touch $@

# The web interface into web/dist (embedded by the C++ build; without it a placeholder page is).
web: node-version web-deps
	cd web && npm run build

# The program, and tools/f1_packets to try it without a game (build/tools/f1_packets).
build: deps web
	cmake -S . -B $(BUILD_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS) --target velomark f1_packets

run: build
	./$(BUILD_DIR)/velomark

# C++ suites (ctest), then the web suites (vitest and the browser tests against build/velomark).
test: deps web
	cmake -S . -B $(BUILD_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVELOMARK_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) web-test

ctest:
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

web-test: web-deps
	@if node -e 'process.exit(require("./web/package.json").scripts?.test ? 0 : 1)'; then \
	  cd web && VELOMARK_BIN=$(abspath $(BUILD_DIR))/velomark npm test; \
	else echo "web: no test script"; fi

# libFuzzer targets in fuzz/, built with clang, AddressSanitizer and UndefinedBehaviorSanitizer;
# each runs for FUZZ_SECONDS, starting from its seeds in fuzz/seeds/<name> when there are any. A
# crash or sanitizer report fails the target and leaves the input in $(FUZZ_DIR)/findings.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
fuzz: deps
	@dpkg -s clang libclang-rt-dev >/dev/null 2>&1 || \
	  (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-dev)
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOMARK_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)"
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	mkdir -p $(FUZZ_DIR)/findings
	set -e; for f in $(FUZZ_DIR)/fuzz/fuzz_*; do \
	  name=$$(basename $$f); mkdir -p $(FUZZ_DIR)/corpus/$$name; \
	  seeds=fuzz/seeds/$${name#fuzz_}; [ -d $$seeds ] || seeds=; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/findings/$$name- $(FUZZ_DIR)/corpus/$$name $$seeds; \
	done

# The C++ unit tests under AddressSanitizer + UndefinedBehaviorSanitizer.
ASAN_DIR ?= build-asan
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
asan: deps web
	cmake -S . -B $(ASAN_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVELOMARK_TESTS=ON \
	  -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
test-sanitize: asan

# The C++ tests under ThreadSanitizer: the channel and task runtime, the listener and recorder
# threads, the bridge server, the tray's bus thread, the single-instance guard, and the program's
# own threads in the program tests (they start $(TSAN_DIR)/velomark). A report fails the test it
# comes from; tests/tsan.supp silences reports inside third-party libraries only, each with why.
TSAN_DIR ?= build-tsan
TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer
TSAN_OPTIONS_RUN := halt_on_error=1 exitcode=66 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$(abspath tests/tsan.supp)
tsan: deps web
	cmake -S . -B $(TSAN_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOMARK_TESTS=ON \
	  -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS="$(TSAN_OPTIONS_RUN)" ctest --output-on-failure -j $(JOBS)

# The native window under Xvfb, as a picture: $(BUILD_DIR)/velomark-native.png
screenshot: build
	tests/screenshots/native_window.sh $(BUILD_DIR)/velomark $(BUILD_DIR)/velomark-native.png

# The one C++ style (.clang-format), applied to every tracked source.
format:
	git ls-files '*.cpp' '*.h' '*.h.in' | xargs clang-format -i

# .clang-tidy (names, a few bug-prone checks) over every C++ source of src/, tools/, tests/ and
# bench/, as build/compile_commands.json compiles them; any finding fails. Only a configure is
# needed (generated sources are outside those folders).
tidy: apt-deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVELOMARK_TESTS=ON
	run-clang-tidy -p $(BUILD_DIR) -j $(JOBS) -quiet '^$(CURDIR)/(src|tools|tests|bench)/'

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) build-fuzz web/dist
