# The credential of a machine enrolled on the trusted agent link. Only the server writes rows;
# the credential column is a salted hash and never leaves the database through this app.
# No row means the machine's agent may enrol (again) with the shared enrolment secret, so
# deleting the row is how an administrator lets a machine whose credential was lost back in.
class MachineCredential < ApplicationRecord
  self.table_name = "machine_credentials"
  self.primary_key = "machine"
  # Kept out of inspect and logs as well.
  self.filter_attributes += [:credential]

  belongs_to :enrolled_machine, class_name: "Machine", foreign_key: "machine", optional: true

  # Databases made before trusted agents lack the table until the server switches the mode
  # on, which it may do while this app runs: asked of the database each time, not cached.
  def self.available?
    connection.table_exists?(table_name)
  end

  # The machine's row, or nil when it is not enrolled or the table does not exist.
  def self.for_machine(machine_id)
    available? ? find_by(machine: machine_id) : nil
  end

  # Lets the machine enrol again; false when it held no credential.
  def self.revoke(machine_id)
    available? && where(machine: machine_id).delete_all.positive?
  end

  def enrolled_at
    self.class.to_time(created_at)
  end
end
