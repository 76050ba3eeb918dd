// Builds the help (jar/) from the XML pages of every language folder.
function phytokern_builder_help()
    here = get_absolute_file_path("builder_help.sce");
    tbx_builder_help_lang("en_US", here);
endfunction
phytokern_builder_help();
clear phytokern_builder_help;
