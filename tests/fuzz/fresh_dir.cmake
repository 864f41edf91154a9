# Empties DIR: each run of the fuzz test starts from the seed corpus alone, so
# what it covers in its few seconds does not depend on earlier runs.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
