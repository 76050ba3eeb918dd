// The toolbox's demos, for Scilab's demo browser (add_demo).
function subdemolist = phytokern_demos()
    here = get_absolute_file_path("phytokern.dem.gateway.sce");
    subdemolist = ["Simulate the realistic plant", "simulate.dem.sce"; ..
                   "Plot the growth of the realistic plant", "plot.dem.sce"; ..
                   "Calibrate with the particle swarm", "calibrate.dem.sce"];
    subdemolist(:, 2) = here + subdemolist(:, 2);
endfunction
subdemolist = phytokern_demos();
clear phytokern_demos;
