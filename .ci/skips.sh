# Sourced by the CI steps: the reasons of skipped checks that name something CI must have, a
# package (as "(Debian: ...)", or a tool or module not installed, not found, not available)
# or the shared folder ../shared beside the clone. With CI=true a check skipped for such a
# reason fails the run.
missing_pattern='\(Debian: |not installed|not available|not found|could not be installed|[Nn]o module|\.\./shared|/shared/'
