# How the ABI is dumped, for the baseline and for the comparison alike: only what the exported
# function reaches, without paths or dependencies of the machine that built it.
set(vintrel_abidw_options
    --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed)
