# The two commands of the README: `make run` and `make test`.
BUILD := build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
DIST := dist

# ccache, where it is installed (make test installs it), keeps the objects of
# earlier builds: a second clone or a rebuild compiles only what changed.
CCACHE := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR := $(CURDIR)

# Everything (tests, benchmarks, the demo server), or only the launcher.
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CCACHE)
ALL := -DKESTRUNE_TESTS=ON -DKESTRUNE_BENCH=ON
LAUNCHER := -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF

.PHONY: run test deps build launcher package windows bench demo clean sanitize fuzz

deps:
	@scripts/install-deps test

build: deps
	$(CONFIGURE) $(ALL) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only what building and running the launcher needs.
launcher:
	@scripts/install-deps run
	$(CONFIGURE) $(LAUNCHER) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target kestrune-launcher

run: launcher
	$(BUILD)/kestrune-launcher

# dist/: the .deb and the portable kestrune-launcher-VERSION-linux-x86_64.tar.gz.
package:
	@scripts/install-deps package
	$(CONFIGURE) $(LAUNCHER) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target kestrune-launcher
	packaging/make-packages $(BUILD) $(DIST)

# build-windows/kestrune-launcher.exe, cross-built with MinGW-w64; its
# libraries are built once from Debian's source packages into ~/.cache.
windows:
	JOBS=$(JOBS) scripts/windows-build build-windows $(CMAKE_FLAGS)

# The unit tests; then again under the sanitizers; then each fuzz target.
# On a new machine the Windows program's libraries take longest: they are
# built from the start in the background, beside the build and the tests (log:
# $(BUILD)/windows-deps.log); the Windows tests wait for them. They run in a
# session of their own, which stops with the run if it fails first.
test: deps
	@mkdir -p $(BUILD)
	setsid scripts/windows-deps >$(BUILD)/windows-deps.log 2>&1 & deps=$$!; \
	trap 'kill -- -$$deps 2>/dev/null || true' EXIT; \
	$(CONFIGURE) $(ALL) $(CMAKE_FLAGS) && \
	cmake --build $(BUILD) -j $(JOBS) && \
	(cd $(BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS)) && \
	JOBS=$(JOBS) scripts/sanitize address thread && \
	JOBS=$(JOBS) scripts/fuzz $(FUZZ_SECONDS) && \
	{ wait $$deps || echo "windows-deps (in the background) failed: see $(BUILD)/windows-deps.log"; }

# build-asan (addresses, undefined behaviour) and build-tsan (data races).
sanitize: deps
	JOBS=$(JOBS) scripts/sanitize address thread

fuzz: deps
	JOBS=$(JOBS) scripts/fuzz $(FUZZ_SECONDS)

# The whole road offline: a stand-in for GitHub and a sample game in a
# temporary home. `make demo ARGS=-all` opens the all-games picker.
demo: build
	scripts/demo $(BUILD) $(ARGS)

bench: build
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf $(BUILD) build-asan build-tsan build-windows $(DIST)
