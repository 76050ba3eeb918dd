// Builds the C++ gateway and its libraries.
function phytokern_builder_gateway()
    tbx_builder_gateway_lang("cpp", get_absolute_file_path("builder_gateway.sce"));
endfunction
phytokern_builder_gateway();
clear phytokern_builder_gateway;
