# The two set-up commands of the README. Both install what they need first.
.PHONY: deps build build-asan run test test-default test-asan test-fuzz clean

JOBS ?= $(shell nproc)

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

# Keldor's main job on a bundled damaged sample archive.
run: build
	bash scripts/run-sample.sh build/default

test-default: build
	ctest --preset default

test-asan: build-asan
	ctest --preset asan

# The archive reader over arbitrary bytes, for about a minute, seeded with the fixtures.
test-fuzz: deps
	bash fuzz/run.sh 60

test: test-fuzz test-default test-asan

clean:
	rm -rf build
