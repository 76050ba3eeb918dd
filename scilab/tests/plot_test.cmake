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
// With topo's counts, options and an observation table: sizes are %nan
// exactly where the newest unit holds no organ of their kind.
r = pk_simulate(pk_plant_defaults(), 'all');
N = size(r.cycles, '*');
mputl(['cycle,kind,age,rank,variable,value'; '3,1,,,amount,0.5'; '4,2,,0,Y2,0.25'; '5,2,,1,Y2,9'], '${WORK}/obs.csv');
g = pk_plot_growth(r, '${WORK}/options.png', struct('observations', '${WORK}/obs.csv', 'size', [800, 400]));
if or(g.figure_size <> [800, 400]) then
    error('figure size ' + strcat(string(g.figure_size), ' '));
end
gaps = 0; nans = 0; observed = 0; labels = '';
sizeKinds = [0, 1, 1, 2];
for k = 1:4
    for n = 1:N
        gaps = gaps + bool2s(r.organs(sizeKinds(k) + 1, 1, 1, n, n, 1, 1) == 0);
    end
end
for a = g.children'
    if a.type <> 'Axes' then
        continue;
    end
    labels = labels + a.y_label.text + ';';
    for c = a.children'
        if c.type == 'Legend' then
            labels = labels + strcat(c.text', ';') + ';';
        end
        if c.type <> 'Compound' then
            continue;
        end
        for l = c.children'
            if l.type <> 'Polyline' then
                continue;
            end
            d = l.data;
            if strindex(a.y_label.text, 'size') <> [] then
                nans = nans + sum(bool2s(isnan(d(:, 2))));
            end
            if size(d, 1) == 1 & (and(d == [3, 0.5]) | and(d == [4, 0.25])) then
                observed = observed + 1;
            end
            if size(d, 1) == 1 & d(1, 2) == 9 then
                error('an observation of an older organ was drawn');
            end
        end
    end
end
mprintf('gaps %d, nans %d, observed %d\\n', gaps, nans, observed);
if nans <> gaps | gaps == 0 then
    error(msprintf('%d sizes drawn as %%nan, %d cycles without an organ', nans, gaps));
end
if observed <> 2 then
    error(msprintf('%d observations drawn, 2 expected', observed));
end
for want = ['[amount units]', '[size units]', 'kind 1 (leaf)', 'Y2, kind 2 (internode)', 'kind 1 (leaf), observed', 'Y2, observed']
    if strindex(labels, want) == [] then
        error('no ' + want + ' in ' + labels);
    end
end
try
    pk_plot_growth(r, '', struct('size', [5, 5]));
    error('a figure of 5 x 5 pixels was drawn');
catch
    if strindex(lasterror(), 'option size') == [] then
        error(lasterror());
    end
end
mprintf('plotted\\n');
exit(0);
")
execute_process(COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24" ${SCILAB} -nb -quit -f ${WORK}/plot.sce
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 300)
if(NOT rc EQUAL 0 OR NOT out MATCHES "plotted")
  message(FATAL_ERROR "plotting failed (${rc}):\n${out}")
endif()
foreach(png demo growth options)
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
