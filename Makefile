# Thin wrapper around the CMake presets.
.PHONY: all test asan demo clean
all:
	cmake --preset default && cmake --build --preset default -j
test:
	scripts/test default
asan:
	scripts/test asan
demo:
	scripts/demo
clean:
	rm -rf build
