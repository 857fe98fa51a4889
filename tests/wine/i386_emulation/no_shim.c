/* The shim's stand-in for 64-bit processes: the 32-bit ones pass their preload setting on to the
 * 64-bit Wine processes they start, whose loader then finds a library it can load, and no
 * complaint on standard error. */
int tapcal_no_shim;
