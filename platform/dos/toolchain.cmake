# GCC for 16-bit real mode: the same C++ compiler, -m16 code, linked by ld into a
# flat .COM image with com.ld. Needs g++-multilib for the C++ headers under -m16.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

find_program(QUILLFEN_DOS_CXX NAMES g++ REQUIRED)
find_program(QUILLFEN_DOS_LD NAMES ld REQUIRED)
set(CMAKE_CXX_COMPILER ${QUILLFEN_DOS_CXX})
set(CMAKE_LINKER ${QUILLFEN_DOS_LD})

# The compiler checks build a library: there is no C library to link a test
# program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -mregparm=3 passes the first three arguments in registers: with the operand-size
# prefix on every 32-bit push, that alone makes the program about a twelfth
# smaller. The two entry points written in assembly take theirs on the stack.
# -flto lets the whole program be optimised as one at the link, which is what
# keeps QUILLFEN.COM within its 16 KiB. Functions that only assembly calls must then be
# marked used, or the link drops them. A change here needs a fresh configure
# (cmake --preset dos --fresh).
set(CMAKE_CXX_FLAGS_INIT
  "-m16 -march=i386 -mregparm=3 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-pic -fno-stack-protector -nostdlib -mpreferred-stack-boundary=2 -malign-data=abi -ffunction-sections -fdata-sections -flto")

# Archives of LTO objects need GCC's own archiver and index.
find_program(QUILLFEN_DOS_AR NAMES gcc-ar REQUIRED)
find_program(QUILLFEN_DOS_RANLIB NAMES gcc-ranlib REQUIRED)
set(CMAKE_AR ${QUILLFEN_DOS_AR})
set(CMAKE_RANLIB ${QUILLFEN_DOS_RANLIB})

# The link goes through the compiler driver, which runs the link-time
# optimisation and hands ld the script; no C library and no start files.
set(QUILLFEN_DOS_LINK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/com.ld)
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> -nostdlib -nostartfiles -static -Wl,-m,elf_i386 -Wl,-T,${QUILLFEN_DOS_LINK_SCRIPT} -Wl,--gc-sections -Wl,-Map=<TARGET>.map <LINK_FLAGS> <OBJECTS> -o <TARGET> -Wl,--start-group <LINK_LIBRARIES> -Wl,--end-group")
