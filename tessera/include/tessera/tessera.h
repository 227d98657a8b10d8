#pragma once

// Everything a game needs from Tessera: paths and files, packs, section and
// table files, INI documents, PSDS documents and tables, XML settings.
// The formats: docs/formats.md; threads, locks and memory: docs/architecture.md.

#include <tessera/export.h>
#include <tessera/name_hash.h>
#include <tessera/io.h>
#include <tessera/pack.h>
#include <tessera/file_struct.h>
#include <tessera/file_table.h>
#include <tessera/ps_file_ini.h>
#include <tessera/psds.h>
#include <tessera/ps_table.h>
#include <tessera/xml_reader.h>
