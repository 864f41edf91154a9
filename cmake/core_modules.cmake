# The core's modules and their layers: the one list of them. The top-level
# CMakeLists.txt builds each module from its folder's sources.cmake, and the
# layer check (cmake/check_layers.cmake) holds each to its layer.
#
# Each entry is FOLDER:LAYER. A module may use its own folder and any module of
# a lower layer, never one of its own layer or above. platform/ (the seam and
# what is under it) lies below every module, at layer -1, and is no entry here.
# A module's C++ namespace is its folder with "/" as "::" (bbs/share is
# bbs::share).
#
# A new module: a folder with its sources.cmake, and a line here.
set(QUILLFEN_CORE_MODULES
  bbs/timing:0    # host detection, time-slice release, pauses, date rollover
  bbs/driver:0    # the text device over the resident BBS service
  bbs/share:1     # shared files: region locks, transfers with retry, reports
  bbs/config:2    # CONFIG.TQ2 and the node files
  main:3          # the program
)
