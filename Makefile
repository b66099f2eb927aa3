# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
WEB := app/web

.PHONY: run test bench fuzz build web web-test bootstrap format clean

bootstrap:
	scripts/bootstrap

web: bootstrap
	cd $(WEB) && npm run build

build: web
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVEL_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build
	scripts/with-display build/release/app/tovel

web-test: bootstrap
	cd $(WEB) && npm run build:test

test: web web-test
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVEL_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	scripts/with-display scripts/test-all build/test

bench: web web-test
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_TESTS=OFF -DTOVEL_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	scripts/run-bench build/bench

# libFuzzer needs clang; the test build stays with the default compiler.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= json_reader codex_replies server_address think_filter lock_record signin_callback
fuzz: bootstrap
	scripts/bootstrap fuzz
	CC=clang-19 CXX=clang++-19 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTOVEL_TESTS=OFF -DTOVEL_SANITIZE=ON -DTOVEL_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	scripts/run-fuzz build/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build $(WEB)/dist $(WEB)/dist-test setup/web/dist
