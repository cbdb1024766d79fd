// Out-of-line home of the brokers' shared definitions.
#include "core/src/native_export/export_broker.h"
#include "core/src/native_files/file_broker.h"
#include "core/src/native_lan/lan_broker.h"
#include "core/src/native_print/print_broker.h"
