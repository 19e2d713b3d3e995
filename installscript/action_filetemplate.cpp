// "File Template" section: each entry generates "output_file" from
// "template_file", expanding %NAME% references in the template's text, after
// turning the entry's other values (registry paths) into environment
// variables. Once per application.
//
// Placeholder: generates nothing and reports success. It waits for the File
// Template action.

#include "installscript/actions.h"

bool FileTemplateEntry(KeyValues*, IHostFileSystem*)
{
    return true;
}
