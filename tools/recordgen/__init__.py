"""Record generator: turns a domain's schema file into C++ record types."""
