// The program's entry: the toolkit's own main with our application object.
#include "app/ui/quillmend_app.h"

wxIMPLEMENT_APP(qt::CQuillmendApp);
