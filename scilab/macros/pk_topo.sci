// topo from a plant's parameters, without the two arguments topo does not
// use. keep (optional) names results to leave in the host (see pk_call):
// pk_topo(p, ["", "", "", "organs"]) returns the organ counts as a handle.
function [U, V, W, O] = pk_topo(p, keep)
    pk_check_plant(p);
    if argn(2) < 2 then
        keep = [];
    end
    [U, V, W, O] = pk_call("topo", keep, p.N, p.P, p.S, 0, p.T, p.X, p.G, p.phi, p.psi, ..
        p.omega, p.tau, 0, p.E, p.delta0, p.delta1, p.rho, p.Q, p.R, p.L);
endfunction
