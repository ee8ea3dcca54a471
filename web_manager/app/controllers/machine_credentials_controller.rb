# An administrator lets a trusted machine whose credential was lost (a replaced disk, a deleted
# Agent.secret) enrol again with the enrolment secret by deleting its credential row.
class MachineCredentialsController < ApplicationController
  def destroy
    machine = Machine.find(params[:machine_id])
    label = "Machine #{machine.id} (#{machine.name.presence || "no name"})"
    if MachineCredential.revoke(machine.id)
      logger.info("#{current_user.username} allowed #{label} to enrol again on the trusted link")
      redirect_to machine_path(machine), notice: "#{label} may enrol again with the enrolment secret."
    else
      redirect_to machine_path(machine), notice: "#{label} is not enrolled on the trusted link; nothing changed."
    end
  end
end
