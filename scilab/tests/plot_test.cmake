# pk_plot_growth and the plotting demo under a virtual display, with the
# OpenGL version Scilab's Java graphics accept from the software renderer:
# both figures exported as PNG images of the two plots.
# cmake -DSCILAB=<scilab-adv-cli> -DXVFB_RUN=<xvfb-run> -DTOOLBOX=<dir> -DWORK=<dir> -P plot_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(ENV{MESA_GL_VERSION_OVERRIDE} 2.1)
file(WRITE ${WORK}/plot.sce "
exec('${TOOLBOX}/demos/plot.dem.sce', -1);
xs2png(gcf(), '${WORK}/demo.png');
r = pk_simulate(pk_plant_cycles(pk_plant_defaults(), 6));
f = pk_plot_growth(r, '${WORK}/growth.png');
if size(f.children, '*') < 2 then
    error('pk_plot_growth drew ' + string(size(f.children, '*')) + ' plots');
end
mprintf('plotted\\n');
exit(0);
")
execute_process(COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24" ${SCILAB} -nb -quit -f ${WORK}/plot.sce
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 300)
if(NOT rc EQUAL 0 OR NOT out MATCHES "plotted")
  message(FATAL_ERROR "plotting failed (${rc}):\n${out}")
endif()
foreach(png demo growth)
  set(file ${WORK}/${png}.png)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} was not written")
  endif()
  file(SIZE ${file} bytes)
  file(READ ${file} signature LIMIT 8 HEX)
  # An empty 1000 x 450 figure compresses to a few kilobytes; two plots with
  # their curves, axes and legends take several times that.
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR bytes LESS 15000)
    message(FATAL_ERROR "${file}: not the PNG of a plot (${bytes} bytes, signature ${signature})")
  endif()
  message(STATUS "${png}.png: ${bytes} bytes")
endforeach()
