/* A host program that uses libvintrel: converts the RTF file INPUT into tag markup in OUTPUT.
 * Build it against an installed vintrel with CMake (CMakeLists.txt beside this file) or with
 *   cc convert.c $(pkg-config --cflags --libs vintrel) -o convert */
#include <stdio.h>

#include <vintrel.h>

int main(int argc, char **argv) {
    int result;
    if (argc != 3) {
        fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 64;
    }
    result = vintrel(argv[1], argv[2]);
    if (result != ResultOk) {
        fprintf(stderr, "%s: vintrel %s failed with result %d\n", argv[1], VINTREL_VERSION_STRING,
                result);
        return 1;
    }
    return 0;
}
