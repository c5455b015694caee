# Velomark: make run (install, build, start) / make test (install, build, every test).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

APT_PACKAGES := build-essential cmake ninja-build ccache pkg-config libsqlite3-dev nlohmann-json3-dev \
  libboost-dev libboost-system-dev libssl-dev libcurl4-openssl-dev zlib1g-dev libbrotli-dev brotli \
  libsodium-dev libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev \
  libgtest-dev libgmock-dev libbenchmark-dev nodejs npm chromium xvfb xauth dbus-x11

.PHONY: deps build run test
deps:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing: $$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS) --target velomark

run: build
	./$(BUILD_DIR)/velomark

test: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOMARK_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
