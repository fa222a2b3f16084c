# The two set-up commands of the README. Both install what they need first.
.PHONY: deps build build-asan run gui test test-default test-asan test-fuzz clean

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

# The desktop program on the same sample (needs a display, or Xvfb and DISPLAY set).
gui: build
	./build/default/ui/keldor res/samples/damaged-sample.zip

test-default: build
	ctest --preset default

test-asan: build-asan
	ctest --preset asan

# The archive reader over arbitrary bytes, for about a minute, seeded with the fixtures.
test-fuzz: deps
	@mkdir -p build
	@echo "fuzzing the archive reader for 60 s (log: build/fuzz.log)"
	@bash fuzz/run.sh 60 > build/fuzz.log 2>&1 || { tail -n 60 build/fuzz.log; exit 1; }
	@grep -E '^(Done|stat::number_of_executed_units)' build/fuzz.log || tail -n 3 build/fuzz.log

test: test-fuzz test-default test-asan

clean:
	rm -rf build
